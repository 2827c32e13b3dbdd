// Signal handlers while a save's new text runs: the interpreter lets only the main thread set
// one, so `signal.signal(signal.SIGTERM, on_term)` at a module's top level would fail every save
// of that module on the reload's thread. For the scope, a handler that the new text sets on the
// thread that opened it is not set: the call answers the handler in place, as `signal.signal`
// answers the previous one. The program keeps its handlers (a handler function that the save
// edits takes its new code in place, as any function); other threads' calls are the
// interpreter's own. The scope replaces the signal module's primitive (`_signal.signal`), which
// `signal.signal` calls at each use, so no namespace of the program sees another function.
//
// What the run asked for is noted (SignalsAsked): the signal, the line of the module body that
// made the call, and the handler, by its name where it is a function of the run that the run's
// namespace binds (`signal.signal(SIGUSR1, on_usr1_b)`), as itself where it is none of the run's
// (`signal.SIG_IGN`, another module's function); one of the run's that no name binds (a lambda,
// a bound method) is not noted. Once the module's actions are applied, a call made by a
// top-level statement that the save added or changed sets the live module's handler on the
// main thread (the only one that may), at the main thread's next turn in Python code: the
// program then handles the signal as a fresh run of the saved text would. A statement that the
// save left as it was sets nothing: a handler that the program set later stays.
//
// `signal.set_wakeup_fd(fd)`, also main-thread-only, sets nothing on that thread for the scope
// and answers -1: the program keeps its wakeup descriptor (the run's is that of a socket the run
// made, which the live module does not hold).
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace tolcore::objects {

namespace py = pybind11;

struct SignalAsked {
    py::object signum;
    long line = 0;       // the line of the run's module body that made the call
    std::string name;    // the run's function that the namespace binds to this name, or empty
    py::object handler;  // where `name` is empty: the handler itself
};

using SignalsAsked = std::vector<SignalAsked>;

class SignalsKept {
public:
    // `asked`: receives what the run asked for, as it ends.
    SignalsKept(py::object run_namespace, SignalsAsked& asked);
    ~SignalsKept();
    SignalsKept(const SignalsKept&) = delete;
    SignalsKept& operator=(const SignalsKept&) = delete;

private:
    py::object primitives_;     // the `_signal` module, when loaded
    py::object saved_;          // its own `signal`
    py::object namespace_;      // the run's module namespace
    py::list wakeup_replaced_;  // the modules whose `set_wakeup_fd` the scope answers
    SignalsAsked& asked_;
};

// The handlers set for a save (set_asked_handlers): each signal with the handler it had.
struct SignalHandlersSet {
    py::list replaced;  // (signum, previous handler) pairs
};

// Sets, on the main thread, the handlers that the top-level statements of `new_text` which
// `old_text` does not hold asked for, as the live namespace binds them; returns what they
// replace. Raises what reading the texts raises.
SignalHandlersSet set_asked_handlers(const SignalsAsked& asked, py::handle live_namespace,
                                     py::handle old_text, py::handle new_text);

// Sets the replaced handlers back, on the main thread. Never raises.
void restore_handlers(SignalHandlersSet& set) noexcept;

}  // namespace tolcore::objects
