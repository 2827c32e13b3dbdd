// The attribute hooks of a settings group (VarGroup.__getattribute__ and __setattr__): reading a
// ready variable gives its value, assigning to it sets the value, and a ready group refuses a
// name it does not have (UndefinedVarError); anything else is a plain attribute.
//
// The hooks run on every attribute read and write of a group, the library's own included, so
// they are fast methods (pyutil/fastcall.hpp) and a missing attribute fails without passing
// through a C++ exception.
#pragma once

#include <pybind11/pybind11.h>

#include "tolcore/settings/quillset/lib.hpp"

namespace tolcore::settings::quillset {

namespace py = pybind11;

// The two methods for the namespace of the group class made in `module`; they keep `L`.
py::object group_getattribute_method(py::handle module, const Lib& L);
py::object group_setattr_method(py::handle module, const Lib& L);

}  // namespace tolcore::settings::quillset
