/*
 * Turns an exception that leaves guarded work into one of three ends: it goes on unchanged
 * (Outcome::pass), it is swallowed (Outcome::drop), or the policy raises another in its place. The
 * on_* policies make that choice by exception family, after reporting or printing the failure. C++
 * code reaches them through apply_guard, Python `with` blocks through the classes that add_guards
 * builds. A thread-local chain of holds can take the text of a failed reload instead of having it
 * printed.
 */
#include "tolcore/core/guards.hpp"

#include "tolcore/core/errors.hpp"
#include "tolcore/core/services.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/logger.hpp"
#include "tolcore/utils/process_exit.hpp"

namespace tolcore::core {

namespace {

// False for SystemExit and KeyboardInterrupt, and for the engine's own UserError and
// ReloadSuperseded, which derive from BaseException directly.
bool in_exception_family(py::handle exception) {
    return PyErr_GivenExceptionMatches(exception.ptr(), PyExc_Exception) != 0;
}

// The exception object of a fetched error, carrying its traceback.
py::object exception_of(const py::error_already_set& error) {
    // The traceback is put on the object itself because the policies receive just the object, and
    // user_exception_text reads the frames from its `__traceback__`.
    py::object value = error.value();
    if (error.trace()) PyException_SetTraceback(value.ptr(), error.trace().ptr());
    return value;
}

// Inside a catch (...): the current C++ exception as the Python error it stands for.
py::error_already_set current_failure() {
    // The bare `throw` needs an exception in flight: called outside a catch block it would
    // terminate the process.
    try {
        throw;
    } catch (py::error_already_set& e) {
        return std::move(e);
    } catch (...) {
        pyutil::set_error_from_current_exception();
        return py::error_already_set();
    }
}

// Raises an exception again as it is, with its own traceback.
[[noreturn]] void raise_again(py::handle exception) {
    // PyErr_Restore takes over one reference to each argument. The traceback is already a new one,
    // so just the type and the value need Py_NewRef.
    PyObject* traceback = PyException_GetTraceback(exception.ptr());  // new reference or null
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr()))),
                  Py_NewRef(exception.ptr()), traceback);
    throw py::error_already_set();
}

// A notice of the product constants, as the plain text shown now.
py::str notice(const char* name) {
    return py::str(settings::constant(name));
}

void show_notice(const char* name) {
    utils::log_message(notice(name), py::none(), /*print_error=*/true);
}

// The notice of an internal error: what follows it, and the report's line only when a report
// was sent.
void show_internal_notice(Aftermath after, bool sent) {
    // Example: Aftermath::keeps_running matches neither test and gets INTERNAL_ERROR_NOTICE.
    const char* name = after == Aftermath::ends       ? "CRITICAL_ERROR_NOTICE"
                       : after == Aftermath::restarts ? "RESTART_ERROR_NOTICE"
                                                      : "INTERNAL_ERROR_NOTICE";
    py::str report =
        sent ? py::str("{}\n").format(settings::constant("ERROR_REPORT_TEXT_2")) : py::str("");
    utils::log_message(notice(name).format(py::arg("report") = report), py::none(),
                       /*print_error=*/true);
}

}  // namespace

void report_internal(py::handle exception, bool critical) {
    report_internal(exception, critical ? Aftermath::ends : Aftermath::keeps_running);
}

// A UserError is never reported as internal: it is raised again, preferring the exception being
// handled to the one passed in. For anything else the call returns, unless `after` is
// Aftermath::ends, which ends the process with 1.
void report_internal(py::handle exception, Aftermath after) {
    const bool critical = after == Aftermath::ends;
    if (is_user_error(exception)) {
        PyObject* handled = PyErr_GetHandledException();
        raise_again(handled ? py::reinterpret_steal<py::object>(handled)
                            : py::reinterpret_borrow<py::object>(exception));
    }
    // print_exc, like the exc_info=True below, takes the exception being handled and not the
    // argument, so callers must be handling it; apply_guard sees to that with pyutil::Handling.
    if (debug_tracebacks()) {
        utils::DirectStderr real_stderr;
        pyutil::import_module("traceback").attr("print_exc")();
    }
    const bool sent = send_crash_report(exception);
    if (critical)
        utils::log_critical(py::str("Critical tolcore Error"), py::none(), /*exc_info=*/true);
    else
        utils::log_error(py::str("Tolcore Error"), py::none(), /*exc_info=*/true);
    // No wait here: when the process ends below, the exit handler flushes again and waits for a
    // bounded time.
    utils::logger().attr("flush")(py::arg("wait") = false);
    show_internal_notice(after, sent);
    if (critical) utils::exit_process(py::int_(1));
}

Outcome on_internal_failure(py::handle exception, const InternalGuard& guard) {
    if (!in_exception_family(exception)) return Outcome::pass;
    // Runs before the report, because a critical report does not come back. An error raised by
    // on_error itself leaves from here, and the original is then not reported.
    if (guard.on_error && pyutil::truth(guard.on_error)) guard.on_error();
    report_internal(exception, guard.critical);
    pyutil::raise(internal_error_class()(exception));
}

// A UserError passes, being outside the Exception family, so nested guards print one failure once.
// SystemExit passes too, which lets run_target turn it into the exit code.
Outcome on_user_code_failure(py::handle exception) {
    if (!in_exception_family(exception) || is_engine_exception(exception)) return Outcome::pass;
    utils::log_info(py::str("User Error"));
    // Where the program writes its standard error (a stream it set in sys.stderr), as python3
    // writes an uncaught failure.
    utils::print_program_error(user_exception_text(exception));
    pyutil::raise(user_error_class()(exception));
}

namespace {

// Innermost hold of this thread, or null. A failure on another thread does not see it.
thread_local ReloadFailureHold* current_hold = nullptr;

}  // namespace

// outer_ is read before the body replaces current_hold, so holds nest like a stack and must be
// destroyed in reverse order, on the thread that made them.
ReloadFailureHold::ReloadFailureHold(std::function<void(py::str)> take)
    : take_(std::move(take)), outer_(current_hold) {
    current_hold = this;
}

ReloadFailureHold::~ReloadFailureHold() {
    current_hold = outer_;
}

// False means that no hold is active and the caller still has to show the text. With nested holds
// just the innermost receives it.
bool ReloadFailureHold::take(py::str text) {
    if (!current_hold) return false;
    current_hold->take_(std::move(text));
    return true;
}

// Unlike on_user_code_failure, this also takes exits: a `sys.exit()` in reloaded code is shown and
// becomes a UserError. Engine exceptions, a UserError already shown and ReloadSuperseded pass.
Outcome on_reload_code_failure(py::handle exception) {
    const bool family = in_exception_family(exception);
    if ((family && is_engine_exception(exception)) ||
        (!family && (is_user_error(exception) || is_reload_superseded(exception))))
        return Outcome::pass;
    utils::log_info(py::str("User Error"));
    py::str text = user_exception_text(exception);
    if (!ReloadFailureHold::take(text)) utils::print_error(text);
    pyutil::raise(user_error_class()(exception));
}

// Covers the two kinds that on_user_code_failure lets pass; an ordinary error such as ValueError
// passes here.
Outcome on_hook_exit_on_reload_thread(py::handle exception) {
    if (!PyErr_GivenExceptionMatches(exception.ptr(), PyExc_SystemExit) &&
        !PyErr_GivenExceptionMatches(exception.ptr(), PyExc_KeyboardInterrupt))
        return Outcome::pass;
    utils::log_info(py::str("User Error"));
    utils::print_program_error(user_exception_text(exception));
    pyutil::raise(user_error_class()(exception));
}

// Example: a hook raises ValueError; on_user_code_failure prints it and raises UserError, which is
// caught here, the notice follows, and the error is dropped or, when critical, the process ends
// with 1.
Outcome on_user_hook_failure(py::handle exception, bool critical) {
    py::object failure = py::reinterpret_borrow<py::object>(exception);
    try {
        on_user_code_failure(exception);
    } catch (py::error_already_set& replaced) {
        if (!replaced.matches(user_error_class())) throw;
        failure = exception_of(replaced);
    }
    // Reached with the original when nothing replaced it: a SystemExit or an engine exception goes
    // on, while a UserError from an inner guard still gets the notice.
    if (!is_user_error(failure)) return Outcome::pass;
    show_notice("USER_HOOK_ERROR_NOTICE");
    if (critical) utils::exit_process(py::int_(1));
    return Outcome::drop;
}

// Call it from inside a catch block. It returns normally just for Outcome::drop; an exception
// raised by the policy leaves in place of the original.
void apply_guard(const std::function<Outcome(py::handle)>& policy) {
    py::error_already_set failure = current_failure();
    py::object exception = exception_of(failure);
    Outcome outcome;
    {
        // Ends before the rethrow below, so the exception counts as handled just while the policy
        // runs.
        pyutil::Handling handling(exception);
        outcome = policy(exception);
    }
    // A C++ exception that was not a Python error leaves as the Python error it was converted to.
    if (outcome == Outcome::pass) throw failure;
}

void add_guards(py::module_& m) {
    // Each scope is a class: every call makes a fresh scope for one `with` block. Entering does
    // nothing; __exit__ applies the policy to the exception that left the block.
    auto exit_with = [](auto policy) {
        // Python swallows the exception when `__exit__` returns True, so pass gives False and the
        // original goes on. A block that ended without an exception never reaches the policy.
        return [policy](py::object self, py::object, py::object exception, py::object) {
            return !exception.is_none() && policy(self, exception) == Outcome::drop;
        };
    };
    auto enter = [](py::object) { return py::none(); };

    pyutil::ClassBuilder(m, "internal_guard")
        .doc("Scope around the engine's own work: failures are reported as internal errors.")
        .def(
            "__init__",
            [](py::object self, py::object critical, py::object on_error) {
                self.attr("critical") = critical;
                self.attr("on_error") = on_error;
            },
            py::arg("critical") = false, py::arg("on_error") = py::none())
        .def("__enter__", enter)
        .def("__exit__", exit_with([](py::object self, py::handle exception) {
                 // Both attributes are read when the block is left; the default on_error, None,
                 // counts as no callback.
                 return on_internal_failure(
                     exception, {pyutil::truth(self.attr("critical")), self.attr("on_error")});
             }))
        .build_into_module();

    pyutil::ClassBuilder(m, "user_code_guard")
        .doc("Scope around user code: its failures are shown to the user as UserError.")
        .def("__enter__", enter)
        .def("__exit__", exit_with([](py::object, py::handle exception) {
                 return on_user_code_failure(exception);
             }))
        .build_into_module();

    pyutil::ClassBuilder(m, "user_hook_guard")
        .doc("Scope around one user hook: a failing hook shows a notice; critical ends the run.")
        .def(
            "__init__",
            [](py::object self, py::object critical) { self.attr("critical") = critical; },
            py::arg("critical"))
        .def("__enter__", enter)
        .def("__exit__", exit_with([](py::object self, py::handle exception) {
                 return on_user_hook_failure(exception, pyutil::truth(self.attr("critical")));
             }))
        .build_into_module();

    // The lambda selects the bool overload, so a caller in Python gets the notice for ending or
    // for running on, not the one for a restart.
    m.def(
        "report_internal",
        [](py::object exception, bool critical) { report_internal(exception, critical); },
        py::arg("exception"), py::arg("critical") = false,
        "Reports an internal failure that is being handled; ends the process when critical.");
}

}  // namespace tolcore::core
