// Exit handlers after a save's new text ran: `atexit.register(on_exit)` (or `@atexit.register`)
// at a module's top level would register one more handler at each save, the run's function,
// which runs on the run's module variables and keeps the code of that save; at the end the
// program would run it once for each save. As the scope ends, the functions that the run defined
// and bound to the module's names (their globals are the run's namespace) are unregistered: the
// program keeps the handlers of its start (a handler function that the save edits takes its new
// code in place, as any function). Handlers of other code stay registered: a module that the new
// text imports for the first time keeps its own. Nothing is looked up in the interpreter's
// registry (it lists nothing); `atexit.unregister` of a function never registered does nothing.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace tolcore::objects {

namespace py = pybind11;

class ExitHandlersKept {
public:
    explicit ExitHandlersKept(py::object run_namespace) : namespace_(std::move(run_namespace)) {}
    ~ExitHandlersKept();
    ExitHandlersKept(const ExitHandlersKept&) = delete;
    ExitHandlersKept& operator=(const ExitHandlersKept&) = delete;

private:
    py::object namespace_;  // the run's module namespace
};

}  // namespace tolcore::objects
