#include "tolcore/cli/cli.hpp"

#include "tolcore/cli/commands.hpp"
#include "tolcore/cli/help_command.hpp"
#include "tolcore/cli/launcher.hpp"
#include "tolcore/cli/pydev_proxy.hpp"
#include "tolcore/cli/run_command.hpp"
#include "tolcore/cli/run_targets.hpp"
#include "tolcore/cli/runner.hpp"
#include "tolcore/cli/supervisor.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"

#include <string>
#include <string_view>

namespace tolcore::cli {

namespace {

// What only `run` needs is made on its first use: `help` and a plain import never pay for it.
void add_run_classes(py::module_& m) {
    add_run_targets(m);
    add_launcher(m, add_process_supervisor(m));
    add_in_process_runner(m);
}

void body(py::module_& m) {
    py::list all;
    for (const auto& name : exported_names()) all.append(name);
    m.attr("__all__") = all;
    // Importing the command line fails without the launcher's version.
    m.attr("version") = pyutil::import_module("tolvane.__version__").attr("version");

    m.def(
        "shell_start", [](py::object argv) { shell_start(argv); }, py::arg("argv"),
        "Runs the command line with the whole argument vector of the process.");
    add_command_base(m);
    py::list commands;
    commands.append(add_help_command(m));
    commands.append(add_run_command(m));
    commands.append(add_pydev_proxy_command(m));
    add_dispatcher(m, commands);

    pyutil::lazy_attributes(m,
                            {"RunTarget", "FileTarget", "ModuleTarget", "ScriptTarget",
                             "ProcessSupervisor", "Launcher", "InProcessRunner"},
                            [](py::module_& module, std::string_view name) -> py::object {
                                add_run_classes(module);
                                return module.attr(py::str(name.data(), name.size()));
                            });
}

}  // namespace

const std::vector<std::string>& exported_names() {
    static const auto* names = new std::vector<std::string>{
        "shell_start", "Cli", "Command", "RunCommand", "HelpCommand", "PydevProxyCommand"};
    return *names;
}

void declare_cli_module() {
    pyutil::declare_lazy_submodule("cli", &body);
}

py::module_ cli_module() {
    return pyutil::lazy_submodule("cli");
}

void shell_start(py::object argv) {
    prepare_debugger_back_end(argv);
    cli_attr("Cli")().attr("run")(argv);
}

}  // namespace tolcore::cli
