/*
 * Prints the version, then a line for each command class that is not hidden, read from the
 * dispatcher's own table. `add_help_command` registers the class, and `execute` fetches the logo
 * colour, the version and the table only when it runs, padding the text so that both sections
 * share one column.
 */
#include "tolcore/cli/help_command.hpp"

#include "tolcore/cli/commands.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/utils/colors.hpp"

namespace tolcore::cli {

namespace {

// The colour of the section titles.
py::tuple title_colour() {
    return py::make_tuple(0, 225, 225);
}

bool execute(py::object self) {
    if (!pyutil::truth(cli_attr("Command").attr("execute")(self))) return false;
    py::object print = pyutil::import_module("builtins").attr("print");
    py::object logo = settings::constant("LOGO_COLOUR");
    // The launcher's version, bound in the command-line module when it loads.
    py::object version = cli_attr("version");

    print(utils::colorize(self.attr("info_title"), title_colour()));
    // Padded before colouring, so 14 counts visible characters here; the command rows below are
    // coloured first and need the larger width to reach the same column.
    py::object label = py::str("  version").attr("ljust")(14);
    print(py::str("{} {}\n").format(utils::colorize(label, logo), version));
    print(utils::colorize(self.attr("commands_title"), title_colour()));
    for (auto cls : self.attr("cli").attr("commands")) {
        // `hidden` affects only this listing; the dispatcher does not look at it and still runs
        // the command.
        if (pyutil::truth(cls.attr("hidden"))) continue;
        py::str text = py::str("  ") + py::str(cls.attr("name"));
        py::object alias = cls.attr("alias");
        // `help` with the alias `-h` becomes `  help/-h`; a None or empty alias adds no slash.
        if (py::isinstance<py::str>(alias) && pyutil::truth(alias))
            text = text + py::str("/") + alias;
        // The escape sequences count towards the width: 35 leaves 14 visible characters.
        py::object padded = utils::colorize(text, logo).attr("ljust")(35);
        print(py::str("{} {}").format(padded, cls.attr("help")));
    }
    return true;
}

}  // namespace

py::object add_help_command(py::module_& m) {
    // `Command` is looked up here as the base, so it must already be in the module.
    return pyutil::ClassBuilder(m, "HelpCommand", py::make_tuple(cli_attr("Command")))
        .doc("Shows the version and the commands.")
        .attr("name", py::str("help"))
        .attr("alias", py::str("-h"))
        .attr("help", py::str("Shows this help"))
        .attr("info_title", py::str("INFO"))
        .attr("commands_title", py::str("COMMANDS"))
        .def("execute", &execute)
        .build_record_into_module();
}

}  // namespace tolcore::cli
