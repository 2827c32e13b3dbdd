// The built-in namespace while a save's new text runs, and the names of it that the save writes.
// A module that adds names to `builtins` at its top level (`builtins.tr = translate`, `setattr(
// builtins, "tr", translate)`) writes them again at each save's run, with the run's own
// functions, which read the run's module variables: for the scope, the namespace is put back as
// it was, by difference (functions keep a reference to the very dictionary, so it is never
// replaced nor cleared), so the program never calls the run's code through a built-in name.
//
// What the run wrote is noted (BuiltinsWritten): each name that it set anew, changed or took out,
// with the name of the run's namespace that binds the value, where one does. Once the module's
// actions are applied, a name that a top-level statement which the save added or changed names
// (as an attribute, a text or a keyword: `builtins.tr = shout`, `builtins.LANG = "fr"` added)
// takes the value as the live module binds it, the run's value where it is none of the run's code
// (a text, another module's function), and goes where the run took it out; a function of the run
// that no name binds (a lambda) is not set. A name that only unchanged statements write keeps the
// program's value, which the program may have set since.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace tolcore::objects {

namespace py = pybind11;

struct BuiltinWritten {
    py::object name;       // the built-in name
    bool removed = false;  // the run took the name out
    std::string bound_as;  // the run's name that binds the value, or empty
    py::object value;      // where `bound_as` is empty: the value, null where it is the run's code
};

using BuiltinsWritten = std::vector<BuiltinWritten>;

class BuiltinsKept {
public:
    // `written`: receives what the run wrote, as the scope ends.
    BuiltinsKept(py::object run_namespace, BuiltinsWritten& written);
    ~BuiltinsKept();
    BuiltinsKept(const BuiltinsKept&) = delete;
    BuiltinsKept& operator=(const BuiltinsKept&) = delete;

private:
    py::object namespace_;      // the built-in namespace
    py::object saved_;          // its copy, as the run began
    py::object run_namespace_;  // the run's module namespace
    BuiltinsWritten& written_;
};

// The built-in names set for a save (set_written_builtins): each with the value it had.
struct BuiltinsSet {
    py::list replaced;  // (name, previous value or None, whether it was there) triples
};

// Writes the built-in names that the top-level statements of `new_text` which `old_text` does
// not hold name, as the live namespace binds their values; returns what they replace. Raises what
// reading the texts raises.
BuiltinsSet set_written_builtins(const BuiltinsWritten& written, py::handle live_namespace,
                                 py::handle old_text, py::handle new_text);

// Puts the replaced names back. Never raises.
void put_builtins_back(BuiltinsSet& set) noexcept;

}  // namespace tolcore::objects
