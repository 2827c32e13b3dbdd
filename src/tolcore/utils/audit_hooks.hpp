// The program's audit hooks hear the program's events only. The interpreter calls every hook that
// `sys.addaudithook(on_event)` added for every event of the process, on any thread: the engine's
// threads (the watcher's start, the reload that a save makes) compile, exec, import and open
// files where python3 runs nothing of its own, so a hook that prints the events showed the
// engine's work, and one that refuses an event (`compile` and `exec` after the program's start,
// as a hardened service does) made the watcher's start fail, after which no save was applied.
// Once, before the program runs, `sys.addaudithook` is replaced by a function that adds each
// hook inside a filter, which calls it on the program's threads and not on the engine's (those
// whose name begins with "tolvane-", as threading records them). The filter answers the hook's
// `__cantrace__`. The interpreter's list then holds the filters: audit_hook_of reads the hook
// that one stands for.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::utils {

namespace py = pybind11;

// Puts the filtering `sys.addaudithook` in place (once per process; the interpreter's function
// is kept for good). Raises what reading the `sys` and `threading` modules raises.
void filter_program_audit_hooks();

// The hook that an entry of the interpreter's list of audit hooks stands for: the program's hook
// for a filter, the entry itself otherwise.
py::object audit_hook_of(py::handle entry);

// Whether the calling thread is one of the engine's, as the filter decides it.
bool on_engine_thread();

}  // namespace tolcore::utils
