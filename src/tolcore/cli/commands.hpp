// The dispatcher `Cli` and the base record of its commands, `Command`.
//
// A command is one invocation: the dispatcher that made it, the words after the command word,
// and their split into flags and positional arguments. Its class carries the command word, an
// alias, the one-line help, the exact count of positional arguments it needs (None: any), the
// flags it accepts and whether the help listing hides it. Errors are red lines on the real
// standard error followed by exit code 1.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>

#include "tolcore/pyutil/classes.hpp"

namespace tolcore::cli {

namespace py = pybind11;

// Adds Command to the command-line module.
void add_command_base(py::module_& m);

// Adds Cli, whose table `commands` holds the given command classes in dispatch order.
void add_dispatcher(py::module_& m, py::list commands);

// The split of commands whose flags stand only in front of the first positional argument: a
// word starting with "-" is a flag while no positional argument has come yet, and a "--" there
// ends the flags (the next word is the first positional argument, whatever it starts with).
void split_leading_flags(py::handle command);

// The class of a command that takes any number of positional arguments, with its flags in
// front of the first of them (split_leading_flags): its word, help line and accepted flags.
pyutil::ClassBuilder leading_flags_command(py::module_& m, const char* class_name, const char* word,
                                           const char* help,
                                           std::initializer_list<const char*> flags);

// The base validation: the count check, then the flag check; ends the process with exit code 1
// when either failed.
void validate_base(py::handle command);

// print_error of the text, then exit_process(1).
void fail(py::handle message);

// The command-line module's attribute `name` (a class, `version`), read now.
py::object cli_attr(const char* name);

}  // namespace tolcore::cli
