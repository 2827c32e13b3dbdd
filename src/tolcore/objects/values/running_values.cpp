#include "tolcore/objects/values/running_values.hpp"

#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// A started thread: `start()` returns once the new thread has noted its identity, read from
// the instance's own dictionary (no property of a subclass runs).
bool is_a_started_thread(py::handle value, py::handle threading) {
    if (!threading || !has_type(value, threading.attr("Thread"))) return false;
    py::object ident = own_attribute(value, py::str("_ident"));
    return ident && !ident.is_none();
}

// An `ExitStack` (or `AsyncExitStack`) that holds exits to run: the contexts entered into it
// are open until the program closes it.
bool is_an_open_exit_stack(py::handle value) {
    py::object contextlib = pyutil::loaded_module("contextlib");
    if (!contextlib || !has_type(value, contextlib.attr("_BaseExitStack"))) return false;
    py::object exits = own_attribute(value, py::str("_exit_callbacks"));
    return exits && pyutil::require(PyObject_Size(exits.ptr())) > 0;
}

// A running event loop of asyncio: `run_forever()` (which `run_until_complete` runs) notes the
// thread it runs on until it returns, read from the instance's own dictionary.
bool is_a_running_event_loop(py::handle value) {
    py::object asyncio = pyutil::loaded_module("asyncio");
    if (!asyncio || !has_type(value, asyncio.attr("base_events").attr("BaseEventLoop")))
        return false;
    py::object thread = own_attribute(value, py::str("_thread_id"));
    return thread && !thread.is_none();
}

bool is_running_value(py::handle value, py::handle threading, py::handle greenlets) {
    if (greenlets && has_type(value, greenlets.attr("greenlet"))) return true;
    return is_a_started_thread(value, threading) || is_an_open_exit_stack(value) ||
           is_a_running_event_loop(value);
}

// The items of a built-in list, tuple, set or dictionary (its values), or none. A copy: reading
// them runs no code, but another thread of the program may change the container meanwhile.
py::list held_items(py::handle value) {
    if (PyList_CheckExact(value.ptr()) || PyTuple_CheckExact(value.ptr()) ||
        PyAnySet_CheckExact(value.ptr()))
        return py::list(py::reinterpret_borrow<py::object>(value));
    if (PyDict_CheckExact(value.ptr()))
        return py::reinterpret_steal<py::list>(pyutil::require(PyDict_Values(value.ptr())));
    return py::list();
}

}  // namespace

bool runs_program_code(py::handle value) {
    // No kind exists before its module is loaded.
    py::object threading = pyutil::loaded_module("threading");
    py::object greenlets = pyutil::loaded_module("greenlet");
    if (!threading && !greenlets && !pyutil::loaded_module("contextlib")) return false;
    if (is_running_value(value, threading, greenlets)) return true;
    for (py::handle item : held_items(value))
        if (is_running_value(item, threading, greenlets)) return true;
    return false;
}

bool runs_an_event_loop(py::handle value) {
    if (!pyutil::loaded_module("asyncio")) return false;
    if (is_a_running_event_loop(value)) return true;
    for (py::handle item : held_items(value))
        if (is_a_running_event_loop(item)) return true;
    return false;
}

}  // namespace tolcore::objects
