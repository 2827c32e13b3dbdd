// The process supervisor: runs the program in a child process, passes the handled signals on to
// it, and starts it again each time it ends with exit code 3 (a full reload).
//
// The supervisor waits for its child through Ctrl-C (the child gets the signal from the terminal
// and ends as it decides; the supervisor does not pass it on a second time), leaves SIGSEGV,
// SIGBUS, SIGILL and SIGFPE at their defaults, and before a restart prints one line and waits half
// a second, so a program that ends with 3 at once cannot spin. Before a restart it puts the
// terminal's modes back as it was given them (cli/terminal_modes.hpp).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::cli {

namespace py = pybind11;

// Adds ProcessSupervisor and returns it.
py::object add_process_supervisor(py::module_& m);

// The environment variable by which a child learns its supervisor's process id.
inline constexpr const char* kSupervisorPidVariable = "ZT_SUPERVISOR_PID";

// In a supervised child: the child ends when its supervisor does, so no orphan keeps running.
// On Linux it asks for SIGKILL at its parent's death (PR_SET_PDEATHSIG); when the supervisor
// died before that, the child has another parent already and ends at once. The variable leaves
// the environment, so the program's own children are not tied to the supervisor.
void tie_to_supervisor();

}  // namespace tolcore::cli
