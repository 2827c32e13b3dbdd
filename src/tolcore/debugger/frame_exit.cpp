// The trace-dispatch patch: the back end's per-frame trace function is wrapped so that the
// bridge's frame-exit callbacks run when a traced frame ends, before the back end sees the
// event.
//
// A frame ends at its last "return" event: an "exception" event (raised for caught exceptions
// too) and the "return" of a generator's yield are not its end, so each frame's callbacks run
// once. A callback's error is logged, and the back end's dispatch runs all the same.
//
// A frame that holds mementos (frame reloading's local `mementos_var`, true) stays traced until
// it ends: where the back end stops tracing such a frame, the frame gets a small tracer of the
// bridge's own, which only waits for its end.
//
// The back end's compiled tracer has an immutable frame class: where it runs, the patch is left
// out, with one log record.
#include "tolcore/debugger/frame_exit.hpp"
#include "tolcore/compat.hpp"
#include "tolcore/debugger/backend.hpp"
#include "tolcore/debugger/patches.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/fastcall.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::debugger {

namespace {

// The tracer a frame holding mementos keeps once the back end lets it go.
struct FrameExitTracer {
    py::object bridge;
};

bool is_event(PyObject* event, const char* name) {
    return event && PyUnicode_Check(event) && PyUnicode_CompareWithASCIIString(event, name) == 0;
}

// A "return" that ends the frame: not a generator's yield.
bool frame_ends(PyObject* frame, PyObject* event) {
    if (!is_event(event, "return") || !frame || !PyFrame_Check(frame)) return false;
    bool yielding = compat::frame_is_yielding(reinterpret_cast<PyFrameObject*>(frame));
    if (PyErr_Occurred()) throw py::error_already_set();
    return !yielding;
}

void run_callbacks(py::handle bridge, py::handle frame) {
    py::list callbacks(bridge.attr("callbacks").attr("on_frame_exit"));
    for (py::handle callback : callbacks) {
        try {
            callback(frame);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            py::dict fields;
            fields["error"] = e.type().attr("__name__");
            utils::log_error(py::str("Frame exit callback failed"), fields);
        }
    }
}

bool holds_mementos(PyObject* frame, py::handle name) {
    if (!frame || !PyFrame_Check(frame)) return false;
    py::object code = py::reinterpret_borrow<py::object>(frame).attr("f_code");
    // A function keeps it among its variables, a module or class body among its names.
    bool named = false;
    for (const char* table : {"co_varnames", "co_names"}) {
        py::object names = code.attr(table);
        if (pyutil::require(PySequence_Contains(names.ptr(), name.ptr()))) named = true;
    }
    if (!named) return false;
    py::object locals = py::reinterpret_borrow<py::object>(frame).attr("f_locals");
    return pyutil::truth(locals.attr("get")(name));
}

PyObject* keyword(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* name) {
    if (!kwnames) return nullptr;
    for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(kwnames); ++k) {
        if (PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, k), name) != 0) continue;
        PyObject* value = args[nargs + k];
        return pyutil::truth(value) ? value : nullptr;
    }
    return nullptr;
}

// data: (bridge, the back end's trace_dispatch, its NO_FTRACE, the mementos' local name).
PyObject* trace_dispatch(PyObject* data, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    return pyutil::fast_call([&]() -> PyObject* {
        py::tuple state = py::reinterpret_borrow<py::tuple>(data);
        PyObject* frame = keyword(args, nargs, kwnames, "frame");
        if (!frame && nargs > 1) frame = args[1];
        PyObject* event = keyword(args, nargs, kwnames, "event");
        if (!event && nargs > 2) event = args[2];
        const bool ends = frame_ends(frame, event);
        if (ends) run_callbacks(state[0], frame);
        py::object result = pyutil::require_new(
            PyObject_Vectorcall(state[1].ptr(), args, static_cast<size_t>(nargs), kwnames));
        const bool dropped = result.is_none() || result.is(state[2]);
        if (!ends && dropped && holds_mementos(frame, state[3]))
            return py::cast(FrameExitTracer{py::reinterpret_borrow<py::object>(state[0])})
                .release()
                .ptr();
        return result.release().ptr();
    });
}

py::object mementos_name() {
    return frame_instrumenter_class().attr("mementos_var");
}

}  // namespace

void add_frame_exit_tracer(py::module_& m) {
    // Registered once per process, like every pybind11 type; only the patch hands it out, and the
    // module's reference keeps the type alive.
    if (py::detail::get_type_info(typeid(FrameExitTracer))) return;
    py::class_<FrameExitTracer>(m, "_FrameExitTracer",
                                "Keeps a frame that holds mementos traced until it ends.")
        .def("__call__",
             [](py::object self, py::object frame, py::object event, py::object) -> py::object {
                 if (!frame_ends(frame.ptr(), event.ptr())) return self;
                 run_callbacks(self.cast<FrameExitTracer&>().bridge, frame);
                 return py::none();
             });
}

void patch_trace_dispatch(py::object bridge) {
    auto compiled = [] {
        utils::log_info(py::str(
            "The debugger's compiled tracer runs: frames end without the engine being told"));
    };
    py::object dispatch = backend::module("_pydevd_bundle.pydevd_trace_dispatch");
    if (pyutil::truth(py::getattr(dispatch, "USING_CYTHON", py::bool_(false)))) return compiled();
    py::object frame_class = backend::module("_pydevd_bundle.pydevd_frame").attr("PyDBFrame");
    py::object no_ftrace =
        py::getattr(backend::module("_pydevd_bundle.pydevd_constants"), "NO_FTRACE", py::none());
    py::tuple state =
        py::make_tuple(bridge, frame_class.attr("trace_dispatch"), no_ftrace, mementos_name());
    py::object wrapper = pyutil::fast_method(
        frame_class, "trace_dispatch", &trace_dispatch,
        "The back end's trace dispatch, telling the engine of each frame's end.", state);
    try {
        py::setattr(frame_class, "trace_dispatch", wrapper);
    } catch (py::error_already_set& e) {
        // A compiled frame class that the flag did not announce.
        if (!e.matches(PyExc_TypeError)) throw;
        compiled();
    }
}

}  // namespace tolcore::debugger
