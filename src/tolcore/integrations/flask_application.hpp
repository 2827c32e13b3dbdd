// The Flask integration's object kind `FlaskApplicationObject`: a Flask application bound at the
// top of a module, which the framework's other modules extend (their routes, blueprints and
// extensions are registered on the live one): held (held_members.hpp), it keeps the live
// application while the statements of its name are unchanged, and a save that changes one (its
// `app.config[...]` line, its constructor's arguments) is refused ("Flask application changed:
// webapp.app."), where a new application would answer none of the program's routes.
//
// The kind matches nothing before the program has loaded Flask.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::integrations {

namespace py = pybind11;

// Binds the kind's class into the integration's module `m`, and the kind's Python class.
void bind_flask_application_kind(py::module_& m);
py::object flask_application_class();

}  // namespace tolcore::integrations
