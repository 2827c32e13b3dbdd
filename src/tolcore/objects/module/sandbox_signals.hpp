// Signal handlers while a save's new text runs: the interpreter lets only the main thread set
// one, so `signal.signal(signal.SIGTERM, on_term)` at a module's top level would fail every save
// of that module on the reload's thread. For the scope, a handler that the new text sets on the
// thread that opened it is not set: the call answers the handler in place, as `signal.signal`
// answers the previous one. The program keeps its handlers (a handler function that the save
// edits takes its new code in place, as any function); other threads' calls are the
// interpreter's own. The scope replaces the signal module's primitive (`_signal.signal`), which
// `signal.signal` calls at each use, so no namespace of the program sees another function. An
// event loop's `loop.add_signal_handler(signal.SIGTERM, on_term)` there also points the wakeup
// fd at the loop and sets the handler's restart flag, which `signal` binds by name: for the scope
// `signal.set_wakeup_fd` and `signal.siginterrupt` answer that thread's calls without doing
// either, so the program's loop keeps its wakeup fd and its handlers.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

class SignalsKept {
public:
    SignalsKept();
    ~SignalsKept();
    SignalsKept(const SignalsKept&) = delete;
    SignalsKept& operator=(const SignalsKept&) = delete;

private:
    py::object primitives_;       // the `_signal` module, when loaded
    py::object saved_;            // its own `signal`
    py::object signal_;           // the `signal` module, when loaded
    py::object saved_wakeup_;     // its own `set_wakeup_fd` (None when it had none)
    py::object saved_interrupt_;  // its own `siginterrupt` (None when it had none)
};

}  // namespace tolcore::objects
