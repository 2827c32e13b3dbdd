#include "tolcore/utils/process_exit.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "tolcore/compat.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/exclusive_span.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/recursion_room.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/utils/common.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/logger.hpp"
#include "tolcore/utils/runtime_services.hpp"
#include "tolcore/utils/signals.hpp"

namespace tolcore::utils {

namespace {

// How long a return to the caller waits for the engine's threads to end.
constexpr double kThreadsEndSeconds = 2.0;

// A stream that cannot be flushed (closed, broken pipe) must not keep the process alive.
void flush_quietly(const char* name) {
    PyObject* stream = PySys_GetObject(name);
    if (!stream || stream == Py_None) return;
    try {
        py::handle(stream).attr("flush")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

// The interpreter's finalisation, which the process's end skips, closes the file objects that
// the program left open, and so writes what their buffers held (`LOG = open("out.log", "w")`
// written to and never closed): every open file object of the `io` classes is flushed instead,
// each failure passed over as the finalisation passes it.
void flush_open_files() {
    py::object io = pyutil::import_module("_io");
    py::object base = io.attr("_IOBase");
    py::list objects = pyutil::import_module("gc").attr("get_objects")();
    auto* type = reinterpret_cast<PyTypeObject*>(base.ptr());
    for (py::handle item : objects) {
        if (!PyObject_TypeCheck(item.ptr(), type)) continue;
        py::object object = py::reinterpret_borrow<py::object>(item);
        try {
            if (!pyutil::truth(object.attr("closed"))) object.attr("flush")();
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
        }
    }
}

// The thread that is ending the process (0: none). The exit handler stops the engine's threads
// and waits for them; a second exit must not run it again over the first: a signal handler that
// the interpreter runs meanwhile on that same thread (a second Ctrl-C, or the one a supervisor
// forwards) returns at once, and another thread waits for the end the first exit brings.
std::atomic<unsigned long> exiting_thread{0};

// Holds the exit for this thread while it runs; a failing exit lets go of it again.
class ExitClaim {
public:
    // False when this thread's own exit is already under way.
    bool take() {
        const unsigned long me = PyThread_get_thread_ident();
        for (;;) {
            unsigned long owner = 0;
            if (exiting_thread.compare_exchange_strong(owner, me)) return taken_ = true;
            if (owner == me) return false;
            py::gil_scoped_release released;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~ExitClaim() {
        if (taken_) exiting_thread.store(0);
    }

private:
    bool taken_ = false;
};

// Every step of the end but the end itself.
void exit_steps(py::handle code) {
    // First: until then a Ctrl-C meets the interpreter's handler.
    take_sigint_back();
    // A full reload ends the process inside the merge pass that refused the change: the notice
    // that pass kept for its end is shown first.
    pyutil::ExclusivePass::end_early();
    py::object delay = runtime_services::test_context().attr("exit_delay");
    if (!delay.is_none()) sleep(delay);
    // Records kept for a logger not made yet reach it before the exit handler flushes it, when
    // a run is registered to send them for (the exit handler's flush hands over those of a run
    // registered while it waits for the registration).
    hand_over_waiting_records();
    if (runtime_services::engine_ready()) runtime_services::engine().attr("on_exit")();
    py::object text = pyutil::require_new(PyObject_Format(code.ptr(), nullptr));
    log_info(py::str("Exiting with code ") + text);
    // os._exit skips the interpreter's clean-up: what the program printed and wrote must leave
    // first.
    flush_open_files();
    flush_quietly("stdout");
    flush_quietly("stderr");
}

// The engine's threads that the interpreter's end may stop where they stand: watchdog's own
// threads, which run Python code only, and the logger's background flush, which sleeps with no
// C++ object alive (logger.cpp).
constexpr std::string_view kEndedByTheInterpreter[] = {"tolvane-watchdog", "tolvane-log-flush"};

// The interpreter's end, which follows a return to the caller, stops the daemon threads still
// running as they next take the interpreter: in C++ that is an unwinding that cannot pass the
// engine's frames. Every other engine thread (named "tolvane-...") that the exit handler stopped
// is joined, within `seconds` in all; false when one still runs then.
bool engine_threads_ended(double seconds) {
    py::object threading = pyutil::import_module("threading");
    py::object current = threading.attr("current_thread")();
    py::object time = pyutil::import_module("time");
    const double deadline = time.attr("monotonic")().cast<double>() + seconds;
    for (py::handle thread : threading.attr("enumerate")()) {
        if (thread.is(current)) continue;
        std::string name = py::cast<std::string>(py::str(thread.attr("name")));
        if (name.rfind("tolvane-", 0) != 0) continue;
        if (std::find(std::begin(kEndedByTheInterpreter), std::end(kEndedByTheInterpreter), name) !=
            std::end(kEndedByTheInterpreter))
            continue;
        const double left = deadline - time.attr("monotonic")().cast<double>();
        if (left > 0) thread.attr("join")(py::arg("timeout") = left);
        if (pyutil::truth(thread.attr("is_alive")())) return false;
    }
    return true;
}

}  // namespace

void exit_process(py::handle code) {
    ExitClaim claim;
    if (!claim.take()) return;
    exit_steps(code);
    pyutil::import_module("os").attr("_exit")(code);
}

void exit_to_caller(py::handle code) {
    ExitClaim claim;
    if (!claim.take()) return;
    exit_steps(code);
    if (!engine_threads_ended(kThreadsEndSeconds)) pyutil::import_module("os").attr("_exit")(code);
    // The caller's own work meets a Ctrl-C as the interpreter's handler meets it.
    hand_sigint_to_interpreter();
    pyutil::raise(py::handle(PyExc_SystemExit)(code));
}

void flush_standard_streams() {
    flush_quietly("stderr");
    flush_quietly("stdout");
}

bool flush_standard_streams_at_end() {
    // Below no frame, as at the interpreter's end: the report names no frame of the launcher.
    pyutil::ProgramLimit limit;
    compat::HiddenCallers below_nothing;
    bool flushed = true;
    for (const char* name : {"stdout", "stderr"}) {
        py::object stream = py::reinterpret_borrow<py::object>(PySys_GetObject(name));
        if (!stream || stream.is_none()) continue;
        try {
            if (pyutil::truth(stream.attr("closed"))) continue;
        } catch (py::error_already_set&) {
            // A stream whose `closed` cannot be read counts as open, as there.
        }
        try {
            stream.attr("flush")();
        } catch (py::error_already_set& e) {
            flushed = false;
            if (std::string_view(name) != "stdout") continue;
            e.restore();
            PyErr_WriteUnraisable(stream.ptr());
        }
    }
    return flushed;
}

bool exit_under_way() {
    return exiting_thread.load() != 0;
}

void fatal_error() {
    py::object text = settings::constant("FATAL_ERROR_TEXT");
    log_error(text);
    print_error(text);
    exit_process(py::int_(1));
}

void add_process_exit(py::module_& m) {
    m.def(
        "exit_process", [](py::object code) { exit_process(code); }, py::arg("code"),
        "Ends the process with this exit status, after the engine's exit handler.");
    m.def(
        "fatal_error", [] { fatal_error(); },
        "Stops the program with the product's fatal-error message.");
}

}  // namespace tolcore::utils
