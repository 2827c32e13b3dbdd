// Signal handlers while a save's new text runs: the interpreter lets only the main thread set
// one, so `signal.signal(signal.SIGTERM, on_term)` at a module's top level would fail every save
// of that module on the reload's thread. For the scope, a handler that the new text sets on the
// thread that opened it is not set: the call answers the handler in place, as `signal.signal`
// answers the previous one. The program keeps its handlers (a handler function that the save
// edits takes its new code in place, as any function); other threads' calls are the
// interpreter's own. The scope replaces the signal module's primitive (`_signal.signal`), which
// `signal.signal` calls at each use, so no namespace of the program sees another function.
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
    py::object primitives_;  // the `_signal` module, when loaded
    py::object saved_;       // its own `signal`
};

}  // namespace tolcore::objects
