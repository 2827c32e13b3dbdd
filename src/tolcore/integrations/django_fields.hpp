// The Django integration's object kind `ModelFieldObject`: a class member that is the descriptor
// of a Django model's field (a concrete field's, a relation's either way), held by the live
// model (held_members.hpp): a save that adds, removes or changes a field the class body binds is
// refused ("Model field added: shop.models.Item.email."); a reverse accessor is Django's own.
//
// The kind matches nothing before the program has loaded Django's models.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::integrations {

namespace py = pybind11;

// Binds the kind's class into the integration's module `m`, and the kind's Python class.
void bind_model_field_kind(py::module_& m);
py::object model_field_class();

}  // namespace tolcore::integrations
