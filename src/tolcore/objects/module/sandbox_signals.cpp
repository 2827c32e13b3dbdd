#include "tolcore/objects/module/sandbox_signals.hpp"

#include <utility>

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// The thread whose calls are answered while a scope holds (0 otherwise; one scope at a time: a
// reload pass runs its sandboxes one after the other, on one thread), and the interpreter's
// primitive, kept for good: a caller that took the replacement itself reaches it after the scope.
unsigned long answered_thread = 0;
PyObject* primitive = nullptr;

py::object kept_signal(py::object signum, py::object handler) {
    if (answered_thread == 0 || PyThread_get_thread_ident() != answered_thread)
        return py::reinterpret_borrow<py::object>(primitive)(signum, handler);
    // Checks the signal as setting it would.
    return py::reinterpret_borrow<py::object>(PyImport_AddModule("_signal"))
        .attr("getsignal")(signum);
}

}  // namespace

SignalsKept::SignalsKept() {
    if (answered_thread != 0) return;
    py::object primitives = pyutil::loaded_module("_signal");
    if (!primitives) return;
    py::object current = py::getattr(primitives, "signal", py::none());
    if (current.is_none()) return;
    if (!primitive) primitive = current.inc_ref().ptr();
    primitives_ = std::move(primitives);
    saved_ = std::move(current);
    answered_thread = PyThread_get_thread_ident();
    primitives_.attr("signal") = py::cpp_function(&kept_signal, py::name("signal"),
                                                  py::arg("signalnum"), py::arg("handler"));
}

SignalsKept::~SignalsKept() {
    if (!primitives_) return;
    answered_thread = 0;
    py::error_scope in_flight;  // a failure of the run is still being raised
    try {
        primitives_.attr("signal") = saved_;
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("restoring the signal handlers' primitive");
    }
}

}  // namespace tolcore::objects
