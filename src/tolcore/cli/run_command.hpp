// The command "run": checks the target (a file, -m and a module, or a console script) and the
// engine's run-time dependencies (dependencies.hpp), has the launcher build the target, and
// runs the program in this process or supervises it in a child process (when
// full_reload_on_desync is on and this process is not already a supervised child).
//
// Flags count only in front of the target; every word from the target on is the program's.
// A bare name without ".py" is a console script, looked up on PATH by the launcher, so the file
// check does not run for it.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::cli {

namespace py = pybind11;

// Adds RunCommand, a kind of Command, and returns it.
py::object add_run_command(py::module_& m);

// A target word that names a console script to look up on PATH: no "/" and no ".py" suffix.
bool is_bare_script_name(py::handle word);

}  // namespace tolcore::cli
