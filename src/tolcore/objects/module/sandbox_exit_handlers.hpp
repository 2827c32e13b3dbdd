// Exit handlers after a save's new text ran: `atexit.register(on_exit)` (or `@atexit.register`)
// at a module's top level would register one more handler at each save, the run's own, which
// runs on the run's module variables and keeps the code of that save; at the end the program
// would run it once for each save. The scope notes the registrations as the run begins; as it
// ends, each one the run added is looked at, in its order:
// - one of the run's own handlers is removed: a function the run defined (its globals are the
//   run's namespace: also a lambda), a bound method of such a function or of a value the run's
//   namespace binds (`atexit.register(DB.close)`), a `functools.partial` of one. The program
//   keeps the handlers of its start (a handler function that the save edits takes its new code
//   in place, as any function). The removed one is noted, with its arguments, for the live
//   module to register once the save applies, where the program has none of it (a handler
//   that the save adds);
// - a repeat of a registration the program had as the run began is removed: the same function
//   (equal, or a partial of the same function) with equal arguments (`atexit.register(print,
//   "bye")`), each of the program's registrations standing for one of the run's;
// - any other stays: a module that the new text imports for the first time keeps its own, and
//   so does a registration of another module's function that the save adds.
// A registration is removed alone, not with those of the same function (compat::
// remove_exit_callback), and the program's keep their places.
//
// Once the module's actions are applied (register_added_exit_handlers), a noted function that
// the run's namespace binds by name is registered as the live module's function of that name,
// where the program has not registered that function. A noted handler the run made without a
// name (a lambda, a partial, a bound method of a value the namespace binds) is registered as the
// same handler over the live module (a lambda made anew over its namespace, a partial of the
// live function, the live value's method) where the program holds fewer handlers of that form
// (of the same kind and qualified name, among the live module's) than the run registered: the
// run's last ones of the form are the save's. The run's first ones of a form stand, in their
// order, for the program's of that form: where the save edited one's code or arguments
// (`lambda: print("x")` saved as `lambda: print("y")`, `partial(say, "y")`), the program's
// registration is made to call the save's handler over the live module, in its place. An
// update rolled back removes what it registered and puts the program's registrations back.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace tolcore::objects {

namespace py = pybind11;

// A handler that the run registered of its own, with its registration's arguments.
struct RunExitHandler {
    std::string name;  // the name that binds the run's function, or empty
    py::object handler;
    std::string form;  // of one without a name: its kind and qualified name, or empty
    py::object args, kwargs;
    py::object run_namespace;
};

class ExitHandlersKept {
public:
    // `registered`: receives the run's own handlers that the run registered.
    ExitHandlersKept(py::object run_namespace, std::vector<RunExitHandler>& registered);
    ~ExitHandlersKept();
    ExitHandlersKept(const ExitHandlersKept&) = delete;
    ExitHandlersKept& operator=(const ExitHandlersKept&) = delete;

private:
    py::object namespace_;  // the run's module namespace
    py::list before_;       // the registrations as the run began
    bool noted_ = false;    // whether they could be read
    std::vector<RunExitHandler>& registered_;
};

// What register_added_exit_handlers changed in the interpreter's exit handlers.
struct ExitHandlersChanged {
    py::list added;     // the registrations it made
    py::list replaced;  // (the registration made, the program's one it stands in place of)
};

// Registers, over the live module's namespace, what the program lacks of the handlers that
// the run registered, and makes the program's edited ones the save's (see above); returns what
// it changed. Raises what atexit raises.
ExitHandlersChanged register_added_exit_handlers(py::handle live_namespace,
                                                 const std::vector<RunExitHandler>& registered);

// Removes the registrations that register_added_exit_handlers made and puts the program's it
// replaced back in their places; leaves `changed` empty. Never raises.
void put_exit_handlers_back(ExitHandlersChanged& changed) noexcept;

}  // namespace tolcore::objects
