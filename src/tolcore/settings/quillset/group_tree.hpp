// The operations of a settings group (VarGroup) on its tree, behind the class that
// quillset.vars makes: set-up, processing, the flat list of variables, errors and validation,
// and copying values from another tree.
//
// Processing walks the group's bound variables and groups in name order: each gets its name,
// root and parent, a group is processed in turn, and a leaf variable gets its declared type
// (Optional[T] and T | None make it optional of T) and its initial value; then both are ready.
#pragma once

#include <pybind11/pybind11.h>

#include "tolcore/settings/quillset/lib.hpp"

namespace tolcore::settings::quillset {

namespace py = pybind11;

// VarGroup.__init__: every variable and group bound on the class becomes a deep copy of its own
// in the instance, so that instances never share declarations.
void group_init(const Lib& L, py::handle self, py::handle name);
// A root group after its own set-up: it becomes the root of its tree and processes it.
void root_process(py::handle self);

// VarGroup._process.
void group_process(py::object self, const Lib& L);
// VarGroup._flat: every leaf variable below the group, sorted by full name.
py::list group_flat(py::object self, const Lib& L);
// VarGroup._errors: the errors of every leaf variable, in _flat's order.
py::list group_errors(py::object self);
// VarGroup._validate: raises ValidationErrors with every error, when there is one.
void group_validate(py::object self, const Lib& L);
// VarGroup.copy_from: the values of `other`'s tree, child by child in order.
void group_copy_from(py::object self, py::object other, const Lib& L);

}  // namespace tolcore::settings::quillset
