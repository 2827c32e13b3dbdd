// The command-line module (tolvane.tolcore.cli): `shell_start`, the dispatcher and its commands,
// the run targets, the launcher with its process supervisor, and the in-process runner.
//
// Exported (and so bound in the package): shell_start, Cli, Command, RunCommand, HelpCommand,
// PydevProxyCommand. Loading the module never loads the engine: the run command and the runner
// import it when they get there.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::cli {

namespace py = pybind11;

// tolvane.tolcore.cli
py::module_ cli_module();

// Dispatches the whole argument vector of the process (position 1: the command word).
void shell_start(py::object argv);

}  // namespace tolcore::cli
