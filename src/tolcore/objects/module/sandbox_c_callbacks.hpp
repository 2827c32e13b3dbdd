// The C callbacks that a save's new text makes. A ctypes callback (`HANDLER = CFUNCTYPE(None,
// c_int)(on_signal)`) is code that a C library may call for as long as it holds the callback's
// address: a program keeps the object alive for that, by a name of the module. A save's run
// makes its own callbacks and may hand them to C again (its `libc.signal(SIGUSR1, HANDLER)`),
// while the module goes on binding the program's: the run's callback, let go with the run's
// namespace, would leave C calling freed memory, which ends the process.
//
// For the scope, nothing changes; as it ends (also when the run raised), the ctypes callbacks
// that the run's namespace binds, at the top level, in a class's own namespace or as items of a
// top-level list, tuple or dictionary, are kept alive for the rest of the process. Those that C
// was given call the run's functions, over the run's module variables.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

class CCallbacksKept {
public:
    // `run_namespace`: the namespace the new text runs in.
    explicit CCallbacksKept(py::object run_namespace);
    ~CCallbacksKept();
    CCallbacksKept(const CCallbacksKept&) = delete;
    CCallbacksKept& operator=(const CCallbacksKept&) = delete;

private:
    py::object run_namespace_;
};

}  // namespace tolcore::objects
