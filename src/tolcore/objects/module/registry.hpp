// The module registry: the engine's table of the watched modules the program has loaded, from
// each source file to its modules by dotted full name (a file can stand behind several, such as
// the main file run as "__main__" and imported again under its package name). It owns the
// bytecode cache.
//
// A record (dataclass) with the fields core, modules and cache. `modules` is keyed by resolved
// path (a file reached through a symbolic link is one file) and reading a path it does not hold
// stores and returns a new empty table; inner tables keep their first order of entry and are
// handed out by reference.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

// Adds ModuleRegistry to the module model's module.
void add_module_registry(py::module_& m);

// registry[path]: the table of the modules loaded from that file, the registry's own object. The
// modules loaded from `path` whose file resolved elsewhere then (a link since replaced by a file,
// or retargeted) move to where it resolves now.
py::dict modules_of_file(py::handle registry, py::handle path);

}  // namespace tolcore::objects
