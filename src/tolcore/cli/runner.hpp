// The in-process runner: sets up what the program sees of the process (the signal dispatcher,
// sys.argv, and sys.path[0] as CPython sets it for a script or -m), starts the test harness in
// the engine's own test runs, builds the engine for the current directory and the target, then
// prepares and starts it. The engine ends the process.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::cli {

namespace py = pybind11;

// Adds InProcessRunner.
void add_in_process_runner(py::module_& m);

}  // namespace tolcore::cli
