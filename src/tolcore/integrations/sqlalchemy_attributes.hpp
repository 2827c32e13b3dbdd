// The SQLAlchemy integration's object kind `MappedAttributeObject`: a class member that is an
// attribute of an SQLAlchemy mapping (a declarative model's column or relationship, a
// `QueryableAttribute`), held by the live mapper (held_members.hpp): a save that adds, removes or
// changes one the class body binds is refused ("Mapped attribute added", "... removed", "...
// changed"); a backref is the mapper's own.
//
// The kind matches nothing before the program has loaded SQLAlchemy's ORM.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::integrations {

namespace py = pybind11;

// Binds the kind's class into the integration's module `m`, and the kind's Python class.
void bind_mapped_attribute_kind(py::module_& m);
py::object mapped_attribute_class();

}  // namespace tolcore::integrations
