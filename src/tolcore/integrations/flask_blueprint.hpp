// The Flask integration's object kind `FlaskBlueprintObject`: a Flask blueprint bound at the top
// of a module, which an application registered (its routes are the application's from then on):
// held (held_members.hpp), it keeps the live blueprint while the statements of its name are
// unchanged, and a save that changes one (a route added with `@bp.route`, its constructor's
// arguments) is refused ("Flask blueprint changed: shop.views.bp."), where a new blueprint would
// be registered on no application, and the live one takes no routes once registered.
//
// The kind matches nothing before the program has loaded Flask.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::integrations {

namespace py = pybind11;

// Binds the kind's class into the integration's module `m`, and the kind's Python class.
void bind_flask_blueprint_kind(py::module_& m);
py::object flask_blueprint_class();

}  // namespace tolcore::integrations
