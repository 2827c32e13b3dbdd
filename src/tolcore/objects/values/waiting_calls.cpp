#include "tolcore/objects/values/waiting_calls.hpp"

#include <algorithm>
#include <string>

#include "tolcore/compat.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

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
    if (!walked_) {
        held_ = held_by_tasks();
        walked_ = true;
    }
    return std::any_of(held_.begin(), held_.end(),
                       [&](const py::object& held) { return held.ptr() == value.ptr(); });
}

}  // namespace tolcore::objects
