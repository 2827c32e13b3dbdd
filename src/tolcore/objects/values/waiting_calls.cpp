#include "tolcore/objects/values/waiting_calls.hpp"

#include "tolcore/compat.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// Whether the frame runs a function whose first argument is `value` (a method's `self`).
bool runs_a_method_of(py::handle frame, py::handle value) {
    if (frame.is_none()) return false;
    py::object code = frame.attr("f_code");
    if (code.attr("co_argcount").cast<long>() < 1) return false;
    py::object first = py::tuple(code.attr("co_varnames"))[0];
    py::object locals =
        pyutil::require_new(PyFrame_GetLocals(reinterpret_cast<PyFrameObject*>(frame.ptr())));
    PyObject* held =
        PyDict_Check(locals.ptr()) ? PyDict_GetItemWithError(locals.ptr(), first.ptr()) : nullptr;
    if (!held && PyErr_Occurred()) throw py::error_already_set();
    return held == value.ptr();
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

bool a_task_holds(py::handle value) {
    py::object tasks = pyutil::loaded_module("asyncio.tasks");
    if (!tasks || !py::hasattr(tasks, compat::kAllTasksAttr)) return false;
    for (py::handle task : py::list(tasks.attr(compat::kAllTasksAttr))) {
        if (task.attr("done")().cast<bool>()) continue;
        // A chain ends at a future, which has no frame and awaits nothing.
        for (py::object step = task.attr("get_coro")(); !step.is_none(); step = awaited_by(step))
            if (runs_a_method_of(frame_of(step), value)) return true;
    }
    return false;
}

}  // namespace

bool a_waiting_call_holds(py::handle value) {
    return a_task_holds(value);
}

}  // namespace tolcore::objects
