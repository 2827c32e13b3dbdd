// Hooks that the interpreter keeps for the process while a save's new text runs: every hook that
// `sys.addaudithook(on_event)`, `os.register_at_fork(after_in_child=reseed)` or
// `codecs.register(search)` adds stays for the rest of the process (of these only a codec search
// function can be taken out), so a module's top-level call would add one more hook at each save,
// the run's own function, which runs on the run's module variables and keeps that save's code:
// the program would see each event, and run each fork hook, once more for every save, and a codec
// that a save stops finding would still be found by an older save's function. For the scope, a
// hook that the new text adds on the thread that opened it is not added where it is the run's own
// (a function whose globals are the run's namespace, or a method or partial of one: the program
// keeps its hook, whose code follows the save in place, as any function's) or one that the
// interpreter holds already in that place (another module's function, added again). Other
// threads' calls, and the hooks of a module that the new text imports for the first time, are
// the interpreter's own. The scope replaces the three functions in their modules (`sys`, `os`,
// `codecs`), where the program's code looks them up at each call.
//
// Once the module's actions are applied (add_asked_process_hooks), a run's hook that the run's
// namespace binds by name is added as the live module binds it, where the interpreter does not
// hold that function in that place yet: a hook that the save adds. The interpreter's cache of
// the codecs that its search functions found is emptied when the run asked for one, so that a
// search function that the save edits answers the next look-up. An update rolled back takes out
// what it added; a hook that a save stops adding stays, as the interpreter keeps it.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "tolcore/compat.hpp"

namespace tolcore::objects {

namespace py = pybind11;

// A hook of the run's own that the run asked to add, by the name that binds it in the run's
// namespace.
struct ProcessHookAsked {
    compat::ProcessHooks place;
    std::string name;
};

struct ProcessHooksAsked {
    std::vector<ProcessHookAsked> named;
    bool codecs = false;  // the run asked for a codec search function of its own
};

class ProcessHooksKept {
public:
    // `asked`: receives what the run asked for, as it ends.
    ProcessHooksKept(py::object run_namespace, ProcessHooksAsked& asked);
    ~ProcessHooksKept();
    ProcessHooksKept(const ProcessHooksKept&) = delete;
    ProcessHooksKept& operator=(const ProcessHooksKept&) = delete;

private:
    py::object namespace_;  // the run's module namespace
    py::list asked_;        // (place, hook) pairs, the hooks as the run gave them
    py::list replaced_;     // (module, name, its own function) triples
    ProcessHooksAsked& noted_;
};

// The hooks that add_asked_process_hooks added: taken out by remove_added_process_hooks.
struct ProcessHooksAdded {
    py::list added;  // (place, hook) pairs
    bool codecs = false;
};

// Adds the live module's functions that `asked` names where the interpreter does not hold them
// yet, and empties the codec cache where the run asked for a search function. Raises what adding
// a hook raises.
ProcessHooksAdded add_asked_process_hooks(py::handle live_namespace,
                                          const ProcessHooksAsked& asked);

// Takes out what add_asked_process_hooks added. Never raises.
void remove_added_process_hooks(ProcessHooksAdded& added) noexcept;

}  // namespace tolcore::objects
