// The engine's own module lookups. A module that is loaded already comes straight from
// sys.modules (waiting, as an import does, while another thread still runs its body); only one
// that is not is imported, through the interpreter's import function. The engine replaces that
// function while a program runs, and its lookups of the standard library, made on every reload
// and every file event, need not pass through it each time.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::pyutil {

namespace py = pybind11;

// The module named `name` (dotted names give the submodule itself).
py::module_ import_module(const char* name);

// The module named `name` when it is loaded, else a null object; never imports.
py::object loaded_module(const char* name);

// The same by a name that is a string already (`pyutil::name<"enum">()`), for lookups made for
// every entry of a namespace: no string is made for them.
py::module_ import_module(py::handle name);
py::object loaded_module(py::handle name);

}  // namespace tolcore::pyutil
