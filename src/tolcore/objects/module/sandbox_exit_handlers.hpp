// Exit handlers after a save's new text ran: `atexit.register(on_exit)` (or `@atexit.register`)
// at a module's top level would register one more handler at each save, the run's own, which
// runs on the run's module variables and keeps the code of that save; at the end the program
// would run it once for each save. The scope notes the handlers registered as the run begins;
// as it ends, those that the run added and that are its own are unregistered: a function the run
// defined (its globals are the run's namespace: also a lambda), a bound method of such a function
// or of a value the run's namespace binds (`atexit.register(DB.close)`), a `functools.partial`
// of one. The program keeps the handlers of its start (a handler function that the save edits
// takes its new code in place, as any function). Handlers of other code stay registered: a
// module that the new text imports for the first time keeps its own; so does a handler equal to
// one the program registered (unregistering removes every equal one), and one the run cannot be
// told from, as `atexit.register(print, "bye")`.
//
// The run's functions among those that its names bind (`def on_stop` with
// `atexit.register(on_stop)`) are noted by name: once the module's actions are applied, the live
// module's function of that name is registered, at the end, where the program has not registered
// it (a handler that the save adds), and unregistered again if the update is rolled back.
//
// The interpreter's registry lists nothing: the handlers are read through `atexit.unregister`
// of a probe that equals none of them, which compares each one with it and keeps them all.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace tolcore::objects {

namespace py = pybind11;

class ExitHandlersKept {
public:
    // `registered_names`: receives the names whose run function the run registered.
    ExitHandlersKept(py::object run_namespace, std::vector<std::string>& registered_names);
    ~ExitHandlersKept();
    ExitHandlersKept(const ExitHandlersKept&) = delete;
    ExitHandlersKept& operator=(const ExitHandlersKept&) = delete;

private:
    py::object namespace_;  // the run's module namespace
    py::list before_;       // the handlers registered as the run began
    bool noted_ = false;    // whether they could be read
    std::vector<std::string>& names_;
};

// Registers the functions that the live module binds to `names` and that no registered handler
// is; returns those registered. Raises what atexit raises.
py::list register_added_exit_handlers(py::handle live_namespace,
                                      const std::vector<std::string>& names);

// Unregisters `handlers` (those register_added_exit_handlers returned). Never raises.
void unregister_exit_handlers(py::handle handlers) noexcept;

}  // namespace tolcore::objects
