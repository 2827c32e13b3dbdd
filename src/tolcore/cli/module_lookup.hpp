// Finding the module of `-m` without running any of it: the path finder, one package at a time,
// so that a parent package's __init__.py runs only later, under the engine's import hooks.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::cli {

namespace py = pybind11;

// The `ModuleSpec` of the dotted `name` on sys.path (or from another finder of sys.meta_path, such
// as an editable install's, in the import system's order), or None when some part of the name is
// not found or a parent is no package. Nothing of the module is imported or executed. A namespace
// package's `ModuleSpec` has no origin and its portions as a plain list.
py::object find_module_spec(py::handle name);

// The `ModuleSpec` stands for a namespace package: no file of its own.
bool is_namespace_spec(py::handle spec);

}  // namespace tolcore::cli
