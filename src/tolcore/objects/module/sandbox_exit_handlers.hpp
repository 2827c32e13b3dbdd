// Exit handlers while a save's new text runs: `atexit.register(on_exit)` (or `@atexit.register`)
// at a module's top level would register one more handler at each save, the run's function,
// which runs on the run's module variables and keeps the code of that save; at the end the
// program would run it once for each save. For the scope, a registration that the new text's own
// code makes (its frame's globals are the run's namespace) registers nothing and answers the
// function, as `atexit.register` answers it: the program keeps the handlers of its start (a
// handler function that the save edits takes its new code in place, as any function). Other
// code's calls (a module that the new text imports for the first time, the program's threads)
// are the interpreter's own. The scope replaces `atexit.register` in the module for its span.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

class ExitHandlersKept {
public:
    explicit ExitHandlersKept(py::object run_namespace);
    ~ExitHandlersKept();
    ExitHandlersKept(const ExitHandlersKept&) = delete;
    ExitHandlersKept& operator=(const ExitHandlersKept&) = delete;

private:
    py::object module_;  // `atexit`, when loaded
    py::object saved_;   // its own `register`
    py::object namespace_;
};

}  // namespace tolcore::objects
