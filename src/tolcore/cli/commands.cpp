/*
 * Turns an argument vector into one command object and drives it through fixed steps. `run`
 * matches the second word against the class table and constructs the class it finds;
 * `__post_init__` then sorts the remaining words into `flags` and `args`. The help check,
 * `validate` and `execute` follow in that order, and validation relies on the split being done.
 * `run` calls these steps as Python attributes, so a command class can replace one by defining its
 * own.
 */
#include "tolcore/cli/commands.hpp"

#include "tolcore/cli/cli.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/process_exit.hpp"

namespace tolcore::cli {

namespace {

using pyutil::name;

bool is_flag(py::handle word) {
    return pyutil::truth(word.attr("startswith")("-"));
}

py::list list_attr(py::handle obj, py::handle attr) {
    return py::reinterpret_borrow<py::list>(py::getattr(obj, attr));
}

// Every "-" word is a flag, wherever it stands.
void split_all_flags(py::handle self) {
    // These are the record's own lists, not copies: appending fills the command's fields, and a
    // second call would add the words again.
    py::list flags = list_attr(self, name<"flags">());
    py::list args = list_attr(self, name<"args">());
    for (auto word : list_attr(self, name<"argv">())) (is_flag(word) ? flags : args).append(word);
}

py::str expected_args_message(py::handle count) {
    return py::str("Expected exactly {} arguments").format(count);
}

py::str unexpected_flag_message(py::handle flag) {
    return py::str("Unexpected flag \"{}\"").format(flag);
}

bool check_arg_count(py::handle self) {
    py::object count = self.attr("arg_count");
    if (count.is_none()) return true;
    if (py::len(list_attr(self, name<"args">())) == py::cast<size_t>(count)) return true;
    utils::print_error(self.attr("expected_args_message")(count));
    return false;
}

bool check_flags(py::handle self) {
    bool ok = true;
    py::object allowed = self.attr("allowed_flags");
    for (auto flag : list_attr(self, name<"flags">())) {
        // The loop goes on after a bad flag, so each one gets its own line, a repeated flag once
        // per occurrence.
        if (pyutil::require(PySequence_Contains(allowed.ptr(), flag.ptr()))) continue;
        utils::print_error(self.attr("unexpected_flag_message")(flag));
        ok = false;
    }
    return ok;
}

bool show_help_if_requested(py::handle self) {
    py::list argv = list_attr(self, name<"argv">());
    // Only the first word counts: `-h app.py` shows the help, while the `-h` in `app.py -h` is
    // left to the normal split and checks.
    if (py::len(argv) == 0 || !py::object(argv[0]).equal(py::str("-h"))) return false;
    pyutil::import_module("builtins").attr("print")(self.attr("help"));
    return true;
}

// Cli.run: the command word picks the first class whose name or alias is that word.
void run(py::handle self, py::object vector) {
    py::list argv(vector);
    if (py::len(argv) < 2) {
        fail(py::str("No command given: use \"help\" to list the commands"));
        return;
    }
    py::object word = argv[1];
    for (auto cls : py::reinterpret_borrow<py::list>(self.attr("commands"))) {
        py::object alias = cls.attr("alias");
        if (!py::object(cls.attr("name")).equal(word) && (alias.is_none() || !alias.equal(word)))
            continue;
        // For [prog, run, -u, app.py] the command receives [-u, app.py]; with nothing after the
        // command word it receives an empty list.
        py::object rest = argv[py::slice(2, py::len(argv), 1)];
        py::object command = cls(self, rest);
        // Help comes before validation because `-h` alone could fail it: a command that needs one
        // argument would have none, and `-h` may not be among its accepted flags.
        if (pyutil::truth(command.attr("show_help_if_requested")())) return;
        command.attr("validate")();
        command.attr("execute")();
        return;
    }
    fail(self.attr("invalid_command_message")(word));
}

}  // namespace

void split_leading_flags(py::handle command) {
    py::list flags = list_attr(command, name<"flags">());
    py::list args = list_attr(command, name<"args">());
    // A "--" in front of the first positional argument ends the flags, as it ends the
    // interpreter's own options (`python3 -- app.py`); it is not passed on.
    bool flags_ended = false;
    for (auto word : list_attr(command, name<"argv">())) {
        // `-u -- -x.py -v` gives flags [-u] and args [-x.py, -v]. Once the flags have ended or an
        // argument has come, a further `--` is kept as a positional argument.
        const bool leading = py::len(args) == 0 && !flags_ended;
        if (leading && py::reinterpret_borrow<py::object>(word).equal(py::str("--"))) {
            flags_ended = true;
            continue;
        }
        (leading && is_flag(word) ? flags : args).append(word);
    }
}

pyutil::ClassBuilder leading_flags_command(py::module_& m, const char* class_name, const char* word,
                                           const char* help,
                                           std::initializer_list<const char*> flags) {
    py::list allowed;
    for (const char* flag : flags) allowed.append(flag);
    // `Command` is fetched from the module as the base, so it must have been added before. The
    // builder is returned unfinished, and the caller has to build the class.
    pyutil::ClassBuilder builder(m, class_name, py::make_tuple(cli_attr("Command")));
    // This `__post_init__` replaces the inherited one; running both would put each word into the
    // lists twice.
    builder.attr("name", py::str(word))
        .attr("help", py::str(help))
        .attr("arg_count", py::none())
        .attr("allowed_flags", allowed)
        .def("__post_init__", [](py::object self) { split_leading_flags(self); });
    return builder;
}

// Calls the C++ checks directly, not the command's `check_arg_count` and `check_flags` methods, so
// a class that redefines one of those needs its own `validate` as well.
void validate_base(py::handle command) {
    // Both checks run, so every problem is shown before the exit.
    bool counted = check_arg_count(command);
    bool flagged = check_flags(command);
    if (!counted || !flagged) utils::exit_process(py::int_(1));
}

void fail(py::handle message) {
    utils::print_error(message);
    utils::exit_process(py::int_(1));
}

py::object cli_attr(const char* name) {
    return cli_module().attr(name);
}

void add_command_base(py::module_& m) {
    // The factory gives each command fresh lists, which matters because the split appends to them
    // in place; `init = false` keeps them out of the constructor.
    const pyutil::FieldOptions list_field{
        .init = false, .default_factory = pyutil::import_module("builtins").attr("list")};
    // `run` constructs commands as `cls(self, rest)`, so `cli` and `argv` have to stay the first
    // constructor fields, in this order. By default a command accepts no positional arguments and
    // no flags. A class with flags sets a new `allowed_flags` list, since appending to this one
    // would change it for the classes that inherit it.
    pyutil::ClassBuilder(m, "Command")
        .doc(
            "One invocation of a command: the words after the command word, split into flags "
            "and positional arguments.")
        .field("cli", py::str("Cli"))
        .field("argv", py::str("List[str]"))
        .field("flags", py::str("List[str]"), list_field)
        .field("args", py::str("List[str]"), list_field)
        // Class-level values; every command class supplies `name` and `help`.
        .attr("alias", py::none())
        .attr("arg_count", py::int_(0))
        .attr("allowed_flags", py::list())
        .attr("hidden", py::bool_(false))
        .def_classmethod(
            "expected_args_message",
            [](py::object, py::object count) { return expected_args_message(count); },
            py::arg("count"))
        .def_classmethod(
            "unexpected_flag_message",
            [](py::object, py::object flag) { return unexpected_flag_message(flag); },
            py::arg("flag"))
        .def("__post_init__", [](py::object self) { split_all_flags(self); })
        .def("check_arg_count", [](py::object self) { return check_arg_count(self); })
        .def("check_flags", [](py::object self) { return check_flags(self); })
        .def("validate", [](py::object self) { validate_base(self); })
        .def("show_help_if_requested", [](py::object self) { return show_help_if_requested(self); })
        .def("execute", [](py::object) { return true; })
        .build_record_into_module();
}

void add_dispatcher(py::module_& m, py::list commands) {
    // The help command reads this same `commands` table through its `cli` field, so the order
    // given here is also the order of the listing.
    pyutil::ClassBuilder(m, "Cli")
        .doc("Runs the command named by the second word of the argument vector.")
        .attr("commands", commands)
        .def_classmethod(
            "invalid_command_message",
            [](py::object, py::object word) { return py::str("Invalid command {}").format(word); },
            py::arg("word"))
        .def(
            "run", [](py::object self, py::object argv) { run(self, argv); }, py::arg("argv"))
        .build_record_into_module();
}

}  // namespace tolcore::cli
