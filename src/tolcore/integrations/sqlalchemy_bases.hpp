// The SQLAlchemy integration's object kind `DeclarativeBaseObject`: a declarative base bound at
// the top of a module (`Base = declarative_base()`), whose registry and metadata map the models of
// every module: held (held_members.hpp), it keeps the live base while the statements of its name
// are unchanged, and a save that changes one (`Base.metadata.info[...] = ...`) is refused
// ("Declarative base changed: models.Base."), where a new base would map none of the models.
//
// The kind matches nothing before the program has loaded SQLAlchemy's ORM.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::integrations {

namespace py = pybind11;

// Binds the kind's class into the integration's module `m`, and the kind's Python class.
void bind_declarative_base_kind(py::module_& m);
py::object declarative_base_class();

}  // namespace tolcore::integrations
