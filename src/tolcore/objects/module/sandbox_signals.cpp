#include "tolcore/objects/module/sandbox_signals.hpp"

#include <utility>

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// The thread whose calls are answered while a scope holds (0 otherwise; one scope at a time: a
// reload pass runs its sandboxes one after the other, on one thread), and the interpreter's
// functions, kept for good: a caller that took a replacement itself reaches them after the scope.
unsigned long answered_thread = 0;
PyObject* primitive = nullptr;            // `_signal.signal`
PyObject* wakeup_primitive = nullptr;     // `signal.set_wakeup_fd`
PyObject* interrupt_primitive = nullptr;  // `signal.siginterrupt`

bool answered_here() {
    return answered_thread != 0 && PyThread_get_thread_ident() == answered_thread;
}

py::object signal_primitives() {
    return py::reinterpret_borrow<py::object>(PyImport_AddModule("_signal"));
}

py::object kept_signal(py::object signum, py::object handler) {
    if (!answered_here()) return py::reinterpret_borrow<py::object>(primitive)(signum, handler);
    // Checks the signal as setting it would.
    return signal_primitives().attr("getsignal")(signum);
}

// An event loop's `add_signal_handler` (and `remove_signal_handler`) first points the wakeup fd
// at the loop's socket, which only the main thread may do: on the scope's thread the program's
// loop keeps the wakeup fd, and the call answers -1 (asyncio reads no answer).
py::object kept_wakeup_fd(py::args args, py::kwargs kwargs) {
    if (!answered_here())
        return py::reinterpret_borrow<py::object>(wakeup_primitive)(*args, **kwargs);
    return py::int_(-1);
}

// The restart flag of a handler that the scope did not set would change the program's handler.
py::object kept_siginterrupt(py::object signum, py::object flag) {
    if (!answered_here())
        return py::reinterpret_borrow<py::object>(interrupt_primitive)(signum, flag);
    signal_primitives().attr("getsignal")(signum);
    return py::none();
}

// Replaces `owner.name` with `replacement` for the scope; keeps the interpreter's function in
// `*kept` once, and returns what the attribute held (None when it holds nothing).
py::object replace(py::handle owner, const char* name, PyObject** kept, py::object replacement) {
    py::object current = py::getattr(owner, name, py::none());
    if (current.is_none()) return current;
    if (!*kept) *kept = current.inc_ref().ptr();
    owner.attr(name) = std::move(replacement);
    return current;
}

}  // namespace

SignalsKept::SignalsKept() {
    if (answered_thread != 0) return;
    py::object primitives = pyutil::loaded_module("_signal");
    if (!primitives) return;
    saved_ = replace(primitives, "signal", &primitive,
                     py::cpp_function(&kept_signal, py::name("signal"), py::arg("signalnum"),
                                      py::arg("handler")));
    if (saved_.is_none()) return;
    primitives_ = std::move(primitives);
    answered_thread = PyThread_get_thread_ident();
    // `signal` binds these two from `_signal` by name, and asyncio calls them through it.
    py::object signal = pyutil::loaded_module("signal");
    if (!signal) return;
    signal_ = std::move(signal);
    saved_wakeup_ = replace(signal_, "set_wakeup_fd", &wakeup_primitive,
                            py::cpp_function(&kept_wakeup_fd, py::name("set_wakeup_fd")));
    saved_interrupt_ = replace(signal_, "siginterrupt", &interrupt_primitive,
                               py::cpp_function(&kept_siginterrupt, py::name("siginterrupt"),
                                                py::arg("signalnum"), py::arg("flag")));
}

SignalsKept::~SignalsKept() {
    if (!primitives_) return;
    answered_thread = 0;
    py::error_scope in_flight;  // a failure of the run is still being raised
    try {
        primitives_.attr("signal") = saved_;
        if (signal_ && !saved_wakeup_.is_none()) signal_.attr("set_wakeup_fd") = saved_wakeup_;
        if (signal_ && !saved_interrupt_.is_none()) signal_.attr("siginterrupt") = saved_interrupt_;
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("restoring the signal handlers' primitive");
    }
}

}  // namespace tolcore::objects
