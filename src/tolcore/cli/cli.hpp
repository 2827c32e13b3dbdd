// The command-line module (tolvane.tolcore.cli): `shell_start`, the dispatcher and its commands,
// the run targets, the launcher with its process supervisor, and the in-process runner.
//
// Exported (and so bound in the package): shell_start, Cli, Command, RunCommand, HelpCommand,
// PydevProxyCommand. Loading the module never loads the engine: the run command and the runner
// import it when they get there.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace tolcore::cli {

namespace py = pybind11;

// Declares tolvane.tolcore.cli, made on its first import or first cli_module().
void declare_cli_module();
// tolvane.tolcore.cli
py::module_ cli_module();
// The module's __all__, known before the module is made (the package binds these names).
const std::vector<std::string>& exported_names();

// Dispatches the whole argument vector of the process (position 1: the command word).
void shell_start(py::object argv);

}  // namespace tolcore::cli
