// quillset.vars: the classes of the settings variables (BaseVar, FinalVar, Var, ComputedMixin)
// and of their groups (VarGroup), made from tables of C++ methods.
//
// A setting is a class-level variable object of a group class, typed by the annotation of the
// same name. Each group instance deep-copies the declarations, and processing names, links,
// types and initialises them; from then on the group reads a ready variable as its value. The
// operations live beside this file: variables.hpp (the variables), group_tree.hpp (a group's
// tree), group_hooks.hpp (its attribute hooks), bound_vars.hpp (the static lookup), dump.hpp
// (writing the tree to a file) and typing_fallbacks.hpp.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::settings::quillset {

namespace py = pybind11;

// tolvane.tolcore.quillset.vars
py::module_ vars_module();

}  // namespace tolcore::settings::quillset
