/*
 * Turns the words after "run" into a started program. validate must pass before execute: it picks
 * the module or the file check by the "-m" flag, then looks at the dependencies, and a failure
 * ends the process with status 1. execute builds a launcher around the command and either
 * supervises a child, whose status becomes this process's own, or starts the program here. The
 * steps call one another through Python attributes, so an override in a subclass takes effect.
 */
#include "tolcore/cli/run_command.hpp"

#include "tolcore/cli/commands.hpp"
#include "tolcore/cli/dependencies.hpp"
#include "tolcore/cli/engine.hpp"
#include "tolcore/cli/module_lookup.hpp"
#include "tolcore/cli/supervisor.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/utils/common.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/process_exit.hpp"

namespace tolcore::cli {

namespace {

using pyutil::name;

// Needs at least one word: an empty list raises IndexError, so validate tests the length before
// either check runs.
py::object first_arg(py::handle self) {
    return py::list(self.attr(name<"args">()))[0];
}

bool has_flag(py::handle self, const char* flag) {
    py::object flags = self.attr(name<"flags">());
    return pyutil::require(PySequence_Contains(flags.ptr(), py::str(flag).ptr())) != 0;
}

// Asks only whether the path exists, so a folder passes here; target_file_problem refuses it when
// the target is loaded.
bool check_file(py::object self) {
    py::object word = first_arg(self);
    if (is_bare_script_name(word)) return true;
    // A file the system finds as named exists for pathlib too; pathlib (a cost to every start)
    // answers the rest, and names the path as before.
    if (pyutil::truth(pyutil::import_module("os.path").attr("exists")(word))) return true;
    py::object path = pyutil::import_module("pathlib").attr("Path")(word);
    if (pyutil::truth(path.attr("exists")())) return true;
    utils::print_error(self.attr("file_not_found_message")(path));
    return false;
}

bool check_module(py::object self) {
    py::object module_name = first_arg(self);
    // None also covers a dotted name whose parent is no package, so both cases give the same
    // message.
    if (!find_module_spec(module_name).is_none()) return true;
    utils::print_error(self.attr("module_not_found_message")(module_name));
    return false;
}

void validate(py::object self) {
    validate_base(self);
    if (py::len(self.attr(name<"args">())) == 0) {
        fail(settings::constant("RUN_TARGET_TEXT"));
        return;
    }
    bool ok = has_flag(self, "-m") ? pyutil::truth(self.attr("check_module")())
                                   : pyutil::truth(self.attr("check_file")());
    // Runs only for a good target, so a bad one is reported alone.
    if (ok) ok = run_time_dependencies_present();
    if (!ok) utils::exit_process(py::int_(1));
}

// The supervisor's exit status: a child ended by signal N gives 128 + N, as a shell reports it.
py::object exit_status(py::object code) {
    if (code.is_none()) return py::int_(0);
    long value = py::cast<long>(code);
    // Signal 9 arrives as -9 and gives 128 - (-9) = 137; an ordinary status such as 3 stays 3.
    return py::int_(value < 0 ? 128 - value : value);
}

py::object execute(py::object self) {
    tie_to_supervisor();
    if (!pyutil::truth(cli_attr("Command").attr("execute")(self))) return py::bool_(false);
    py::object launcher = cli_attr("Launcher")(py::arg("command") = self);
    launcher.attr("process")();
    // Importing the engine loads the project's configuration, here and in every child.
    py::object settings = engine_class().attr("settings");
    // Without the second test a supervised child would supervise a child of its own, and so on
    // without end.
    if (pyutil::truth(settings.attr("full_reload_on_desync")) && !utils::is_run_by_tool()) {
        py::object code = launcher.attr("supervise")();
        pyutil::import_module("sys").attr("exit")(exit_status(code));
        return py::bool_(false);
    }
    launcher.attr("start")();
    return py::bool_(true);
}

}  // namespace

// "tool" is bare, "tool.py" and "./tool" are not; an empty word counts as bare.
bool is_bare_script_name(py::handle word) {
    py::str text = py::reinterpret_borrow<py::object>(word);
    return !pyutil::truth(text.attr("endswith")(".py")) &&
           !pyutil::require(PySequence_Contains(text.ptr(), py::str("/").ptr()));
}

py::object add_run_command(py::module_& m) {
    return leading_flags_command(m, "RunCommand", "run",
                                 "Runs a python file. Add -m to run a module.", {"-m", "-u"})
        .doc("Runs a program under the engine: a file, -m and a module, or a console script.")
        .def_classmethod(
            "file_not_found_message",
            [](py::object, py::object path) {
                // target_file_problem uses this wording too, for a file that vanishes after the
                // check.
                return py::str("File \"{}\" does not exist").format(path);
            },
            py::arg("path"))
        .def_classmethod(
            "module_not_found_message",
            [](py::object, py::object module_name) {
                return py::str("Module \"{}\" not found").format(module_name);
            },
            py::arg("name"))
        .def("check_file", &check_file)
        .def("check_module", &check_module)
        .def("validate", &validate)
        .def("execute", &execute)
        .build_record_into_module();
}

}  // namespace tolcore::cli
