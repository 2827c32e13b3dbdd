// The hidden command "pydev_proxy", through which an IDE starts a program under its debugger
// back end (pydevd), and the back end's start-up patch that `shell_start` applies.
//
// The command receives the command line meant for the back end (its path, its options,
// "--file", the target and the program's arguments) and hands the back end a rewritten one, so
// that the back end runs the launcher package as a module with "run": the program starts
// through the ordinary run command, under the debugger. A module target is one marked by
// "--module" among the back end's options; when a full reload restarts the program in a child
// process, the back end is told to follow children ("--multiprocess").
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::cli {

namespace py = pybind11;

// Adds PydevProxyCommand, a kind of Command, and returns it.
py::object add_pydev_proxy_command(py::module_& m);

// The first steps of `shell_start`, taken only where a back end is or is about to be (the
// command is pydev_proxy, or pydevd is loaded), since importing it costs every run: a loaded
// back end whose debugger is inactive is dropped from sys.modules and imported anew, and the
// back end's PyDB.set_trace_for_frame_and_parents drops a RuntimeError. Under an active debugger
// the back end stays loaded and the debugger's own class is patched. For pydev_proxy the back
// end's pure-Python tracer is asked for (PYDEVD_USE_CYTHON=NO) unless the user chose.
void prepare_debugger_back_end(py::handle argv);

}  // namespace tolcore::cli
