// The process supervisor: runs the program in a child process, passes the handled signals on to
// it, and starts it again each time it ends with exit code 3 (a full reload).
//
// The supervisor waits for its child through Ctrl-C (the child gets the signal and ends as it
// decides), leaves SIGSEGV, SIGBUS, SIGILL and SIGFPE at their defaults, and before a restart
// prints one line and waits half a second, so a program that ends with 3 at once cannot spin.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::cli {

namespace py = pybind11;

// Adds ProcessSupervisor and returns it.
py::object add_process_supervisor(py::module_& m);

}  // namespace tolcore::cli
