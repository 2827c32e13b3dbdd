// Start-up and the run of the user's program: preparing the per-user folder and the on_start
// hook, starting the services, and running the target under the import hooks.
//
// When the program's main module returns, or raises SystemExit, KeyboardInterrupt or an error,
// the process ends as under plain python3: the program's non-daemon threads are joined
// (reloads go on meanwhile), the atexit handlers run, then the engine's exit handler, the
// output is flushed and the process ends with the program's exit code; a KeyboardInterrupt
// that the program leaves uncaught (Ctrl-C) ends it quietly with 0. A full reload and a
// critical error end it at once instead.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "tolcore/compat.hpp"
#include "tolcore/core/engine_parts.hpp"
#include "tolcore/core/errors.hpp"
#include "tolcore/core/guards.hpp"
#include "tolcore/core/import_hooks.hpp"
#include "tolcore/core/locator.hpp"
#include "tolcore/core/services.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/files.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/recursion_room.hpp"
#include "tolcore/pyutil/threads.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/utils/audit_hooks.hpp"
#include "tolcore/utils/common.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/frames.hpp"
#include "tolcore/utils/logger.hpp"
#include "tolcore/utils/polling.hpp"
#include "tolcore/utils/process_exit.hpp"
#include "tolcore/utils/signals.hpp"
#include "tolcore/utils/trace.hpp"
#include "tolcore/utils/trace_control.hpp"

namespace tolcore::core::engine_parts {

namespace {

// The registration's imports and key derivation hold the interpreter's lock for a fifth of a
// second: they wait until the program's own start is over, so that it does not share the
// interpreter with them (a second; the exit handler ends the wait at once, and nothing is
// registered, so that it need not wait for the thread).
constexpr auto kHoldOff = std::chrono::seconds(1);

struct HoldOff {
    std::mutex lock;
    std::condition_variable ended_now;
    bool ended = false;
};
HoldOff hold_off;

bool held_off_until_exit() {
    // Without the interpreter, and with nothing on this frame that a thread ended by the
    // interpreter's finalisation would unwind.
    PyThreadState* saved = PyEval_SaveThread();
    bool ended;
    {
        std::unique_lock<std::mutex> held(hold_off.lock);
        ended = hold_off.ended_now.wait_for(held, kHoldOff, [] { return hold_off.ended; });
    }
    PyEval_RestoreThread(saved);
    return ended || utils::exit_under_way();
}

// The start-up thread's body: a failed registration is logged, never shown.
void register_run_logged(py::handle self) {
    try {
        if (held_off_until_exit()) return;
        register_run(self);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        py::dict fields;
        fields["error"] = py::type::of(e.value()).attr("__name__");
        utils::log_info(py::str("Could not register the run"), fields);
    }
    // Without a run no record goes to the service: the logger stops keeping them.
    if (py::object(self.attr("run")).is_none()) utils::end_uploads();
}

// The message of `sys.exit("...")`, written as the interpreter writes it: to sys.stderr, or to
// the process's own standard error when the program set it to None; a stream that cannot take
// it (closed by the program) loses it quietly, and the line's end then goes to the process's
// standard error.
void write_exit_message(py::handle code) {
    py::object stream = py::reinterpret_borrow<py::object>(PySys_GetObject("stderr"));
    if (stream && !stream.is_none()) {
        if (PyFile_WriteObject(code.ptr(), stream.ptr(), Py_PRINT_RAW) < 0) PyErr_Clear();
    } else {
        if (PyObject_Print(code.ptr(), stderr, Py_PRINT_RAW) < 0) PyErr_Clear();
        std::fflush(stderr);
    }
    PySys_WriteStderr("\n");
    if (!stream || stream.is_none()) return;
    try {
        stream.attr("flush")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

// The exit status of a SystemExit, as the interpreter works it out: None is 0, an integer is
// its C `long` cut to an `int` (-1 when it does not fit a `long`: `sys.exit(2**70)` ends with
// 255, `sys.exit(2**40 + 3)` with 3), anything else is printed on stderr and gives 1.
py::object exit_status(py::handle system_exit) {
    py::object code = system_exit.attr("code");
    if (code.is_none()) return py::int_(0);
    if (PyLong_Check(code.ptr())) {
        long value = PyLong_AsLong(code.ptr());
        if (value == -1 && PyErr_Occurred()) PyErr_Clear();
        return py::int_(static_cast<int>(value));
    }
    write_exit_message(code);
    return py::int_(1);
}

// Whether the program's end goes back to another program that started the launcher and acts
// once the run returns (`python3 -m cProfile -m tolvane run app.py` prints its statistics,
// `-m trace` its counts, `coverage run` saves its data), as it acts after the script it runs
// itself. Not under the IDE's debugger (coupled as `debugger`), whose back end holds its own
// end, nor under pdb (utils::launcher_run_by_another_program): there the process ends as ever.
bool returns_to_another_program() {
    if (!py::object(engine().attr("debugger")).is_none()) return false;
    return utils::launcher_run_by_another_program();
}

// The end of a program run, as the interpreter's own finalisation begins it: the threading
// module's exit callbacks and the join of every non-daemon thread, then the atexit handlers.
// The process then ends through exit_process, which runs the engine's exit handler; a run that
// another program started returns to it instead (exit_to_caller).
[[noreturn]] void end_program(py::object code) {
    // That program's own end joins the threads and runs the atexit handlers, after its output,
    // as the interpreter's end does for the script it runs itself.
    if (returns_to_another_program()) {
        utils::exit_to_caller(code);
        pyutil::assertion_failed("the run did not return");
    }
    py::module_ threading = pyutil::import_module("threading");
    {
        // Both run under the trace function that the program's body left (pdb's steps go on
        // into them), the engine's end after them under none.
        utils::ProgramTracingBack traced;
        try {
            threading.attr("_shutdown")();
        } catch (py::error_already_set& e) {
            // Ctrl-C while the threads are joined: the interpreter, too, goes on to atexit. So
            // it does after any other failure there (a SIGTERM handler's `sys.exit(5)` while a
            // thread runs on), which it names as one that cannot be raised, with the program's
            // exit code.
            if (!e.matches(PyExc_KeyboardInterrupt)) {
                e.restore();
                PyErr_WriteUnraisable(threading.ptr());
            }
        }
        // The handlers run below nothing, as at the interpreter's own end: an error they leave
        // shows only their own frames.
        pyutil::ProgramLimit limit;
        compat::HiddenCallers below_nothing;
        pyutil::import_module("atexit").attr("_run_exitfuncs")();
    }
    // Output that cannot be written at the end is a failure, as python3 ends with 120 then.
    if (!utils::flush_standard_streams_at_end()) code = py::int_(120);
    utils::exit_process(code);
    pyutil::assertion_failed("the process did not end");
}

// The per-user folder helps, it never stops the program: one that cannot be made (a file in its
// place, a home that cannot be written, no home at all) is named once, and the program runs
// without it.
void make_user_settings_folder() {
    py::object folder = py::str("~/.tolvane");
    try {
        folder = settings::user_settings_dir();
        // Path.mkdir(parents=True, exist_ok=True), on the text or the Path.
        pyutil::import_module("os").attr("makedirs")(folder, py::arg("exist_ok") = true);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError) && !e.matches(PyExc_RuntimeError)) throw;
        py::object reason = pyutil::os_error_reason(e);
        utils::print_error(py::str("The settings folder {} cannot be made ({}): running without "
                                   "it.")
                               .format(folder, reason));
        py::dict fields;
        fields["reason"] = reason;
        utils::log_warning(py::str("Running without the settings folder"), fields);
    }
}

}  // namespace

void prepare(py::handle self) {
    internal_guard([&] { make_user_settings_folder(); }, critical(self.attr("on_exit")));
    user_hook_guard(
        [&] { config_of(self).attr("on_start")(pyutil::import_module("sys").attr("argv")); },
        /*critical=*/true);
}

void start(py::handle self) {
    internal_guard([&] { start_services(self); }, critical());
    run_target(self);
}

void start_services(py::handle self) {
    py::object engine = py::reinterpret_borrow<py::object>(self);
    {
        std::lock_guard<std::mutex> held(hold_off.lock);
        hold_off.ended = false;
    }
    // A daemon: a registration that hangs never holds the process open.
    self.attr("startup_thread") =
        pyutil::start_thread([engine] { register_run_logged(engine); }, "tolvane-run-register",
                             /*daemon=*/true);
    utils::trace_control().attr("save_trace")(pyutil::import_module("sys").attr("gettrace")());
    test_harness_hook("on_startup");
    self.attr("integrations").attr("start")();
}

void run_target(py::handle self) {
    internal_guard([] { install_import_hooks(); }, critical());
    internal_guard([] { utils::filter_program_audit_hooks(); }, critical());
    // Last before the program: the watcher is made and comes up on a thread of its own, which
    // the engine's own start need not share the interpreter with.
    internal_guard([&] { self.attr("path_filter").attr("start_watcher")(watcher_maker(self)); },
                   critical());
    internal_guard([] { utils::hand_sigint_to_interpreter(); }, critical());
    try {
        self.attr("target").attr("load")();
    } catch (py::error_already_set& e) {
        // The program's failure has been shown by the target's user-code guard.
        if (e.matches(user_error_class())) end_program(py::int_(1));
        if (e.matches(PyExc_SystemExit)) end_program(exit_status(e.value()));
        if (e.matches(PyExc_KeyboardInterrupt)) end_program(py::int_(0));
        throw;
    }
    end_program(py::int_(0));
}

// Until the registration has ended, with a run or without: 50 looks, 0.2 s apart.
void wait_for_run(py::handle self) {
    py::object engine = py::reinterpret_borrow<py::object>(self);
    py::cpp_function ended([engine] {
        if (pyutil::truth(engine.attr("run"))) return true;
        py::object startup = engine.attr("startup_thread");
        return startup.is_none() || !pyutil::truth(startup.attr("is_alive")());
    });
    utils::wait_until(py::int_(50), py::float_(0.2), ended, py::none(), py::none(),
                      py::bool_(false));
}

py::object get_instance() {
    return py::getattr(pyutil::import_module("builtins"), settings::constant("ENGINE_BUILTIN_NAME"),
                       py::none());
}

void end_registration_hold_off() {
    {
        std::lock_guard<std::mutex> held(hold_off.lock);
        hold_off.ended = true;
    }
    hold_off.ended_now.notify_all();
}

// Asked for every record the upload handler takes: the engine's slot is read as the locator
// reads it, without a module look-up.
bool is_ready() {
    py::object engine = published_engine();
    return pyutil::truth(engine) && pyutil::truth(engine.attr("run"));
}

}  // namespace tolcore::core::engine_parts
