#include "tolcore/objects/module/sandbox_signals.hpp"

#include <utility>

#include "tolcore/objects/module/sandbox_body_calls.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/main_thread.hpp"

namespace tolcore::objects {

namespace {

// The thread whose calls are answered while a scope holds (0 otherwise; one scope at a time: a
// reload pass runs its sandboxes one after the other, on one thread), and the interpreter's
// primitive, kept for good: a caller that took the replacement itself reaches it after the scope.
unsigned long answered_thread = 0;
PyObject* primitive = nullptr;
// What the scope's run asked for, the handlers still as the run gave them; with the namespace
// the run's module body runs in (borrowed from the scope, which holds it).
SignalsAsked* asked_of_the_scope = nullptr;
PyObject* namespace_of_the_scope = nullptr;

py::object kept_signal(py::object signum, py::object handler) {
    if (answered_thread == 0 || PyThread_get_thread_ident() != answered_thread)
        return py::reinterpret_borrow<py::object>(primitive)(signum, handler);
    // Checks the signal as setting it would.
    py::object current =
        py::reinterpret_borrow<py::object>(PyImport_AddModule("_signal")).attr("getsignal")(signum);
    if (asked_of_the_scope) {
        if (long line = module_body_line(namespace_of_the_scope))
            asked_of_the_scope->push_back(SignalAsked{signum, line, {}, handler});
    }
    return current;
}

// `signal.set_wakeup_fd(w.fileno())` on the answered thread: the interpreter lets only the main
// thread set the wakeup descriptor, and it cannot be read elsewhere. The program keeps its own
// (the run's descriptor is the run's socket, which the live module does not hold), and the call
// answers none before it, as a fresh run's first call does.
PyObject* wakeup_primitive = nullptr;

py::object kept_wakeup_fd(py::args args, py::kwargs kwargs) {
    if (answered_thread == 0 || PyThread_get_thread_ident() != answered_thread)
        return py::reinterpret_borrow<py::object>(wakeup_primitive)(*args, **kwargs);
    return py::int_(-1);
}

// Sets `handler` for `signum` on the main thread, at its next turn in Python code.
struct HandlerChange {
    py::object signum, handler;
};

void set_handler_now(HandlerChange& change) {
    pyutil::import_module("signal").attr("signal")(change.signum, change.handler);
}

void set_on_main_thread(py::object signum, py::object handler) {
    pyutil::on_main_thread<HandlerChange, &set_handler_now>(
        HandlerChange{std::move(signum), std::move(handler)},
        "setting a signal handler that a save set");
}

}  // namespace

SignalsKept::SignalsKept(py::object run_namespace, SignalsAsked& asked)
    : namespace_(std::move(run_namespace)), asked_(asked) {
    if (answered_thread != 0) return;
    py::object primitives = pyutil::loaded_module("_signal");
    if (!primitives) return;
    py::object current = py::getattr(primitives, "signal", py::none());
    if (current.is_none()) return;
    if (!primitive) primitive = current.inc_ref().ptr();
    primitives_ = std::move(primitives);
    saved_ = std::move(current);
    answered_thread = PyThread_get_thread_ident();
    asked_of_the_scope = &asked_;
    namespace_of_the_scope = namespace_.ptr();
    primitives_.attr("signal") = py::cpp_function(&kept_signal, py::name("signal"),
                                                  py::arg("signalnum"), py::arg("handler"));
    // `signal` binds `_signal`'s own function by name: both places answer for the scope.
    py::object wakeup = py::getattr(primitives_, "set_wakeup_fd", py::none());
    if (wakeup.is_none()) return;
    if (!wakeup_primitive) wakeup_primitive = wakeup.inc_ref().ptr();
    py::cpp_function answer(&kept_wakeup_fd, py::name("set_wakeup_fd"));
    for (py::object module : {primitives_, pyutil::loaded_module("signal")}) {
        if (!module || !py::getattr(module, "set_wakeup_fd", py::none()).is(wakeup)) continue;
        wakeup_replaced_.append(module);
        module.attr("set_wakeup_fd") = answer;
    }
}

SignalsKept::~SignalsKept() {
    if (!primitives_) return;
    answered_thread = 0;
    asked_of_the_scope = nullptr;
    namespace_of_the_scope = nullptr;
    py::error_scope in_flight;  // a failure of the run is still being raised
    try {
        primitives_.attr("signal") = saved_;
        for (py::handle module : wakeup_replaced_)
            module.attr("set_wakeup_fd") = py::handle(wakeup_primitive);
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("restoring the signal handlers' primitive");
    }
    // The run's handlers by the names that bind them; those no name binds are not noted.
    note_by_name(asked_, namespace_, &SignalAsked::handler,
                 "noting the signal handlers of a save's run");
}

SignalHandlersSet set_asked_handlers(const SignalsAsked& asked, py::handle live_namespace,
                                     py::handle old_text, py::handle new_text) {
    SignalHandlersSet set;
    if (asked.empty() || !PyDict_Check(live_namespace.ptr())) return set;
    ChangedStatements statements(old_text, new_text);
    py::object getsignal = pyutil::import_module("signal").attr("getsignal");
    auto live = py::reinterpret_borrow<py::dict>(live_namespace);
    for (const SignalAsked& call : asked) {
        if (!statements.added_or_changed_at(call.line)) continue;
        py::object handler = call.name.empty() ? call.handler : live.attr("get")(call.name);
        if (!handler || handler.is_none()) continue;
        py::object previous = getsignal(call.signum);
        if (previous.equal(handler)) continue;
        set_on_main_thread(call.signum, handler);
        set.replaced.append(py::make_tuple(call.signum, previous));
    }
    return set;
}

void restore_handlers(SignalHandlersSet& set) noexcept {
    py::error_scope in_flight;
    try {
        py::list replaced = std::exchange(set.replaced, py::list());
        // The last handler set first: a signal set twice gets the handler it had before both.
        for (Py_ssize_t i = py::len(replaced) - 1; i >= 0; --i) {
            py::tuple pair = replaced[i];
            if (pair[1].is_none()) continue;  // a handler not set from Python
            set_on_main_thread(pair[0], pair[1]);
        }
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("setting back the signal handlers a save set");
    }
}

}  // namespace tolcore::objects
