// The moment the program's own code begins: the main module's body is about to run, its code
// compiled. The engine's start leaves to this moment what would otherwise share the interpreter
// with the main module's load (the watcher's making, whose imports run on a thread of their own).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::core {

namespace py = pybind11;

// Arms `action` (a callable) for the program's first line; a later call replaces it.
void when_program_begins(py::object action);

// Runs the armed action once, under the critical internal-error guard; does nothing when none
// is armed or it has run.
void program_begins();

}  // namespace tolcore::core
