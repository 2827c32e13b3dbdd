// quillset.vars: settings variables (BaseVar, FinalVar, Var, ComputedMixin) and their groups
// (VarGroup).
//
// A setting is a class-level variable object of a group class, typed by the annotation of the
// same name. Each group instance deep-copies the declarations, and processing names, links,
// types and initialises them; from then on the group reads a ready variable as its value.
#pragma once

#include <pybind11/pybind11.h>

#include "tolcore/settings/quillset/lib.hpp"

namespace tolcore::settings::quillset {

namespace py = pybind11;

// tolvane.tolcore.quillset.vars
py::module_ vars_module();

// The initialisers and group operations, for the root kinds of the sibling modules.
void var_init(py::handle self, py::handle default_, py::handle default_factory);
void computed_init(const Lib& L, py::handle self, py::handle fget, py::handle fset);
py::object base_fullname(py::handle self);
void group_init(const Lib& L, py::handle self, py::handle name);
// A root group after its own set-up: it becomes the root of its tree and processes it.
void root_process(py::handle self);

}  // namespace tolcore::settings::quillset
