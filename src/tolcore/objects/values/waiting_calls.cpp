#include "tolcore/objects/values/waiting_calls.hpp"

#include <pythread.h>

#include <algorithm>
#include <string>

#include "tolcore/compat.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/utils/greenlet_frames.hpp"

namespace tolcore::objects {

namespace {

// Whether `code` is the code of the method that `value`'s class finds under the code's name,
// looked up in the namespaces of its method resolution order (no lookup code of the class runs).
bool is_a_method_of(py::handle value, py::handle code) {
    py::object name = code.attr("co_name");
    PyObject* mro = compat::type_mro(Py_TYPE(value.ptr()));
    if (!mro) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        PyObject* found = PyDict_GetItemWithError(
            compat::type_dict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i))),
            name.ptr());
        if (found) return PyFunction_Check(found) && PyFunction_GetCode(found) == code.ptr();
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    return false;
}

// The value whose method the frame runs (its `self`), or None: a plain function's first
// argument (the delay of `asyncio.sleep(INTERVAL)`, the queue given to `consumer(Q)`) is none.
py::object method_owner(py::handle frame) {
    if (frame.is_none()) return py::none();
    py::object code = frame.attr("f_code");
    if (code.attr("co_argcount").cast<long>() < 1) return py::none();
    py::object name = py::tuple(code.attr("co_varnames"))[0];
    py::object locals =
        pyutil::require_new(PyFrame_GetLocals(reinterpret_cast<PyFrameObject*>(frame.ptr())));
    if (!PyDict_Check(locals.ptr())) return py::none();
    PyObject* held = PyDict_GetItemWithError(locals.ptr(), name.ptr());
    if (!held && PyErr_Occurred()) throw py::error_already_set();
    if (!held) return py::none();
    auto owner = py::reinterpret_borrow<py::object>(held);
    return is_a_method_of(owner, code) ? owner : py::none();
}

// The coroutine, generator or asynchronous generator that `resumable` waits on, or None.
py::object awaited_by(py::handle resumable) {
    for (const char* name : {"cr_await", "gi_yieldfrom", "ag_await"})
        if (py::hasattr(resumable, name)) return resumable.attr(name);
    return py::none();
}

py::object frame_of(py::handle resumable) {
    for (const char* name : {"cr_frame", "gi_frame", "ag_frame"})
        if (py::hasattr(resumable, name)) return resumable.attr(name);
    return py::none();
}

// The values whose `async with` (or `with`) block the suspended `resumable` is inside: the `self`
// of each bound `__aexit__` (`__exit__`) of its class that its evaluation stack holds.
void add_entered(py::handle resumable, std::vector<py::object>& held) {
    if (!PyGen_Check(resumable.ptr()) && !PyCoro_CheckExact(resumable.ptr()) &&
        !PyAsyncGen_CheckExact(resumable.ptr()))
        return;
    for (py::handle item : compat::resumable_referents(resumable.ptr())) {
        if (!PyMethod_Check(item.ptr())) continue;
        PyObject* function = PyMethod_GET_FUNCTION(item.ptr());
        if (!PyFunction_Check(function)) continue;
        auto owner = py::reinterpret_borrow<py::object>(PyMethod_GET_SELF(item.ptr()));
        py::object code = py::reinterpret_borrow<py::object>(PyFunction_GetCode(function));
        std::string name = code.attr("co_name").cast<std::string>();
        if ((name == "__aexit__" || name == "__exit__") && is_a_method_of(owner, code))
            held.push_back(std::move(owner));
    }
}

// The value whose `__exit__` (`__aexit__`) `exit` is, bound: a method of its class, written in
// Python (a condition's, an asyncio lock's) or in C (`threading.Lock`'s); None for another
// callable.
py::object exit_owner(py::handle exit) {
    if (PyMethod_Check(exit.ptr())) {
        PyObject* function = PyMethod_GET_FUNCTION(exit.ptr());
        if (!PyFunction_Check(function)) return py::none();
        auto owner = py::reinterpret_borrow<py::object>(PyMethod_GET_SELF(exit.ptr()));
        auto code = py::reinterpret_borrow<py::object>(PyFunction_GetCode(function));
        std::string name = code.attr("co_name").cast<std::string>();
        if ((name == "__aexit__" || name == "__exit__") && is_a_method_of(owner, code))
            return owner;
        return py::none();
    }
    if (!PyCFunction_Check(exit.ptr())) return py::none();
    PyObject* owner = PyCFunction_GET_SELF(exit.ptr());
    if (!owner || PyModule_Check(owner)) return py::none();
    std::string name = py::str(exit.attr("__name__"));
    if (name != "__exit__" && name != "__aexit__") return py::none();
    return py::reinterpret_borrow<py::object>(owner);
}

// The name of the module whose code `frame` runs, or an empty text.
std::string module_of(py::handle frame) {
    py::object name = pyutil::dict_entry(frame.attr("f_globals"), py::str("__name__"));
    if (!name || !PyUnicode_Check(name.ptr())) return {};
    return name.cast<std::string>();
}

// Whether the thread whose innermost frame runs code of `module` waits in one of the standard
// library's means of waiting (a lock, condition, event, semaphore or barrier of `threading`, a
// queue of `queue`): only there is it blocked for as long as the program's other threads let it. A
// thread that runs its own code is merely passing through the methods it calls (a worker calling
// `CFG.value()` in a loop), which it leaves at once: a value whose method it happens to run at
// the save is made anew as in a fresh run.
bool waits_in_the_library(const std::string& module) {
    return module == "threading" || module == "queue";
}

// Whether the frame of a thread waiting in a selector of `selectors` runs the library's serving
// loop: the selector's `select` and a server's `serve_forever` of `socketserver` (those of
// `http.server` and `xmlrpc.server` too), which waits for its next request as long as the
// program runs. The server and its selector are the thread's to go on with; what called the
// loop (a framework's application that started it) is not held by it.
bool serving_loop(py::handle frame) {
    std::string module = module_of(frame);
    return module == "selectors" || module == "socketserver";
}

// What the program's other threads hold: the `self` of each method that a frame of a waiting
// thread runs (a worker blocked in `Q.get()`, `COND.wait()`, `BAR.wait()`), and the value whose
// `with` block a frame of any of them is inside (`with LOCK:` held across a wait or a
// computation). The calling thread, the engine's, holds nothing of the program's.
void add_held_by_threads(std::vector<py::object>& held) {
    py::dict frames = pyutil::import_module("sys").attr("_current_frames")();
    const unsigned long self = PyThread_get_thread_ident();
    for (auto item : frames) {
        if (py::cast<unsigned long>(item.first) == self) continue;
        auto innermost = py::reinterpret_borrow<py::object>(item.second);
        const std::string where = module_of(innermost);
        const bool waiting = waits_in_the_library(where);
        const bool selecting = where == "selectors";
        for (py::object frame = innermost; !frame.is_none(); frame = frame.attr("f_back")) {
            if (waiting || (selecting && serving_loop(frame)))
                if (py::object owner = method_owner(frame); !owner.is_none())
                    held.push_back(std::move(owner));
            for (py::handle exit : compat::entered_exits(frame.ptr()))
                if (py::object owner = exit_owner(exit); !owner.is_none())
                    held.push_back(std::move(owner));
        }
    }
}

// What the program's suspended greenlets hold: each stands still until the program switches
// back into it (a consumer parked in `CH.receive()` until a sender switches to it), as a task's
// coroutine chain does, so the `self` of each method its frames run and the value whose `with`
// block a frame is inside are the greenlet's to go on with.
void add_held_by_greenlets(std::vector<py::object>& held) {
    for (py::object& top : utils::suspended_greenlet_frames())
        for (py::object frame = top; !frame.is_none(); frame = frame.attr("f_back")) {
            if (py::object owner = method_owner(frame); !owner.is_none())
                held.push_back(std::move(owner));
            for (py::handle exit : compat::entered_exits(frame.ptr()))
                if (py::object owner = exit_owner(exit); !owner.is_none())
                    held.push_back(std::move(owner));
        }
}

// Whether `value` is a means of exclusion of `threading` that is taken: a lock (`Lock()`,
// `RLock()`), a condition whose lock is, or a bounded semaphore below its first value. Its
// holder, which may have taken it by `acquire()` outside any `with` block (no trace of it on its
// stack), releases the program's value, and one made anew in its place would let the next thread
// in beside it and fail the holder's `release()` (a bounded semaphore's `released too many
// times`). The engine's thread holds none of the program's locks: a reentrant one that it can
// take is free. A plain semaphore counts no holders (one below its first value may be a signal
// that no thread has taken): it is held only while a thread waits in it or is inside its block.
bool is_a_taken_lock(py::handle value) {
    py::object thread = pyutil::loaded_module("_thread");
    if (!thread) return false;
    py::handle type = reinterpret_cast<PyObject*>(Py_TYPE(value.ptr()));
    if (type.is(thread.attr("LockType"))) return pyutil::truth(value.attr("locked")());
    if (type.is(thread.attr("RLock"))) {
        if (!pyutil::truth(value.attr("acquire")(false))) return true;
        value.attr("release")();
        return false;
    }
    py::object threading = pyutil::loaded_module("threading");
    if (!threading) return false;
    if (type.is(threading.attr("Condition"))) return is_a_taken_lock(value.attr("_lock"));
    if (type.is(threading.attr("BoundedSemaphore")))
        return value.attr("_value") < value.attr("_initial_value");
    return false;
}

std::vector<py::object> held_by_tasks() {
    std::vector<py::object> held;
    py::object tasks = pyutil::loaded_module("asyncio.tasks");
    if (!tasks || !py::hasattr(tasks, compat::kAllTasksAttr)) return held;
    for (py::handle task : py::list(tasks.attr(compat::kAllTasksAttr))) {
        if (task.attr("done")().cast<bool>()) continue;
        // A chain ends at a future, which has no frame and awaits nothing.
        for (py::object step = task.attr("get_coro")(); !step.is_none(); step = awaited_by(step)) {
            if (py::object owner = method_owner(frame_of(step)); !owner.is_none())
                held.push_back(std::move(owner));
            add_entered(step, held);
        }
    }
    return held;
}

}  // namespace

bool WaitedValues::hold(py::handle value) {
    if (is_a_taken_lock(value)) return true;
    if (!walked_) {
        held_ = held_by_tasks();
        add_held_by_threads(held_);
        add_held_by_greenlets(held_);
        walked_ = true;
    }
    return std::any_of(held_.begin(), held_.end(),
                       [&](const py::object& held) { return held.ptr() == value.ptr(); });
}

}  // namespace tolcore::objects
