// The end of the engine: the exit handler, which stops the watcher, gives the start-up thread
// at most 3 s and flushes the logger within a bounded time (a slow network never holds up
// Ctrl-C), and the SIGINT handler, which raises KeyboardInterrupt in the main thread as the
// interpreter's own handler does: the program's except and finally blocks and its atexit
// handlers run, then the engine's exit handler (engine_run.cpp ends the run).
#include "tolcore/core/engine_parts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/threads.hpp"
#include "tolcore/utils/logger.hpp"
#include "tolcore/utils/process_exit.hpp"

namespace tolcore::core::engine_parts {

namespace {

constexpr double kStartupJoinSeconds = 3.0;
constexpr double kFlushSeconds = 2.0;

void join_for(py::handle thread, double seconds) {
    try {
        thread.attr("join")(py::arg("timeout") = seconds);
    } catch (py::error_already_set& e) {
        // The thread itself cannot join itself.
        if (!e.matches(PyExc_RuntimeError)) throw;
    }
}

// The logger's flush hands buffered records over for upload before it returns: on a thread of
// its own, waited for a bounded time. Without a registered run, once the start-up thread has
// registered it or given it up, records still kept for a logger not made yet end with the
// process (utils/process_exit.cpp): the exit neither makes the logger nor waits for the
// watcher's start thread making it (the logging library's import).
void flush_logger() {
    if (!utils::logger_is_made() && !is_ready()) return;
    py::object logger = utils::logger();
    py::object flush = logger.attr("flush");
    py::cpp_function body([flush] { flush(py::arg("wait") = true); });
    py::object thread;
    try {
        thread = pyutil::start_thread(body, "tolvane-exit-flush", /*daemon=*/true);
    } catch (py::error_already_set& e) {
        // No new thread at interpreter shutdown: flush here.
        if (!e.matches(PyExc_RuntimeError)) throw;
        flush(py::arg("wait") = true);
        return;
    }
    join_for(thread, kFlushSeconds);
}

}  // namespace

void on_exit(py::handle self) {
    utils::log_info(py::str("On exit"));
    py::object filter = self.attr("path_filter");
    // A SIGINT while the engine is being built finds no path filter yet; a watcher that is not
    // made yet is never made.
    if (!filter.is_none()) filter.attr("stop_watcher")();
    py::object startup = self.attr("startup_thread");
    // A registration still held off (a program that ended within its first second) never
    // begins: its thread ends at once.
    end_registration_hold_off();
    if (!startup.is_none() && pyutil::truth(startup.attr("is_alive")()))
        join_for(startup, kStartupJoinSeconds);
    flush_logger();
}

void on_sigint(py::handle, py::object, py::object) {
    // A Ctrl-C while the process is ending already must not cut its exit handler short.
    if (utils::exit_under_way()) return;
    pyutil::raise(PyExc_KeyboardInterrupt);
}

}  // namespace tolcore::core::engine_parts
