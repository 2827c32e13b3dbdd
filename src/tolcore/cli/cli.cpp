#include "tolcore/cli/cli.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/settings/environ.hpp"

namespace tolcore::cli {

namespace {

// Prints the logo, the version and the effective settings, one NAME=value line each. The
// commands come with the command line proper.
py::object shell_start(py::object /*argv*/) {
    auto print = py::module_::import("builtins").attr("print");
    auto constants = settings::constants_module();
    print(constants.attr("LOGO"));
    print(constants.attr("version"));
    for (auto item : settings::env().attr("get_env_vars")().attr("items")()) {
        auto kv = py::reinterpret_borrow<py::tuple>(item);
        print(py::str("{}={}").format(kv[0], kv[1]));
    }
    return py::none();
}

void body(py::module_& m) {
    py::list all;
    for (const char* name :
         {"shell_start", "Cli", "Command", "RunCommand", "HelpCommand", "PydevProxyCommand"})
        all.append(name);
    m.attr("__all__") = all;

    m.def("shell_start", &shell_start, py::arg("argv"),
          "Runs the command line with the whole argument vector of the process.");
    pyutil::ClassBuilder(m, "Cli").doc("The command dispatcher.").build_into_module();
    py::object command =
        pyutil::ClassBuilder(m, "Command").doc("Base of the commands.").build_into_module();
    for (const char* name : {"RunCommand", "HelpCommand", "PydevProxyCommand"})
        pyutil::ClassBuilder(m, name, py::make_tuple(command)).build_into_module();
}

}  // namespace

py::module_ cli_module() {
    return pyutil::submodule("cli", &body);
}

}  // namespace tolcore::cli
