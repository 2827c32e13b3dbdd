// Readline's hooks while a save's new text runs: `readline.set_completer(complete)` (or
// `set_startup_hook`, `set_pre_input_hook`, `set_completion_display_matches_hook`) at a module's
// top level would hand the line editor the run's own function at each save, which reads the
// run's module variables (a list of words that the program fills stays empty for it) and keeps
// that save's code. For the scope, a hook that the new text sets on the thread that opened it is
// not set: the program keeps the hooks it has (a hook function that the save edits takes its new
// code in place, as any function). Other threads' calls, and those of a run that imports
// `readline` for the first time, are the module's own. The scope replaces the four functions in
// the `readline` module, where the program's code looks them up at each call.
//
// What the run asked for is noted as the signal handlers' scope notes it (sandbox_signals.hpp):
// the hook's place, the line of the module body that made the call, and the hook, by its name
// where it is a function of the run that the run's namespace binds, as itself where it is none
// of the run's (None, another module's function); one of the run's that no name binds (a lambda,
// a bound method) is not noted. Once the module's actions are applied, a call made by a
// top-level statement that the save added or changed sets the live module's hook: the line
// editor then calls what a fresh run of the saved text gives it. A statement that the save left
// as it was sets nothing: a hook that the program set later (a `cmd.Cmd` loop's completer) stays.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "tolcore/compat.hpp"

namespace tolcore::objects {

namespace py = pybind11;

struct ReadlineHookAsked {
    compat::ReadlineHook place;
    long line = 0;     // the line of the run's module body that made the call
    std::string name;  // the run's function that the namespace binds to this name, or empty
    py::object hook;   // where `name` is empty: the hook itself
};

using ReadlineHooksAsked = std::vector<ReadlineHookAsked>;

class ReadlineHooksKept {
public:
    // `asked`: receives what the run asked for, as it ends.
    ReadlineHooksKept(py::object run_namespace, ReadlineHooksAsked& asked);
    ~ReadlineHooksKept();
    ReadlineHooksKept(const ReadlineHooksKept&) = delete;
    ReadlineHooksKept& operator=(const ReadlineHooksKept&) = delete;

private:
    py::object readline_;   // the `readline` module, when loaded
    py::list replaced_;     // (name, its own function) pairs
    py::object namespace_;  // the run's module namespace
    ReadlineHooksAsked& asked_;
};

// The hooks set for a save (set_asked_readline_hooks): each place with the hook it had.
struct ReadlineHooksSet {
    py::list replaced;  // (place, previous hook or None) pairs
};

// Sets the hooks that the top-level statements of `new_text` which `old_text` does not hold
// asked for, as the live namespace binds them; returns what they replace. Raises what reading
// the texts or setting a hook raises.
ReadlineHooksSet set_asked_readline_hooks(const ReadlineHooksAsked& asked,
                                          py::handle live_namespace, py::handle old_text,
                                          py::handle new_text);

// Sets the replaced hooks back. Never raises.
void restore_readline_hooks(ReadlineHooksSet& set) noexcept;

}  // namespace tolcore::objects
