/*
 * Turns calls from frame reloading into Python attribute look-ups and calls on the debugger
 * bridge, the back end's modules and the test context. Most functions forward one call and keep no
 * state, so a Python error raised there passes straight to the caller. The exception is the
 * hand-over of work to a held thread: it posts a callable to the back end, waits on an event and
 * settles through a shared record whether the work ran.
 */
#include "tolcore/frame_reload/frame_services.hpp"

#include <memory>
#include <optional>

#include "tolcore/core/locator.hpp"
#include "tolcore/core/services.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::frame_reload::services {

py::object bridge() {
    py::object found = core::engine().attr("debugger");
    if (found.is_none()) pyutil::assertion_failed();
    return found;
}

// The module is found through the `__module__` of the bridge's class, so a bridge class defined
// elsewhere needs a `Breakpoint` in its own module.
py::object make_breakpoint(py::handle bridge, py::handle file, long line, py::handle func_name,
                           py::handle condition, py::handle expression, py::handle hit_condition) {
    // The record lives beside the bridge, in the debugger bridge's module.
    py::object home = pyutil::import_module("sys").attr(
        "modules")[py::type::handle_of(bridge).attr("__module__")];
    return home.attr("Breakpoint")(
        py::arg("file") = file, py::arg("line") = line, py::arg("func_name") = func_name,
        py::arg("condition") = condition, py::arg("expression") = expression,
        py::arg("hit_condition") = hit_condition);
}

void stop_at(py::handle bridge, long line, long thread_id, py::handle symbol) {
    bridge.attr("stop_at")(py::arg("line") = line, py::arg("thread_id") = thread_id,
                           py::arg("symbol") = symbol);
}

void resume_thread(py::handle bridge, long thread_id) {
    bridge.attr("resume_thread")(thread_id);
}

void stop_only(py::handle bridge, py::handle breakpoint, long thread_id) {
    bridge.attr("stop_only")(breakpoint, thread_id);
}

void drop_stops(py::handle bridge, long thread_id) {
    bridge.attr("drop_stops")(thread_id);
}

void add_breakpoint(py::handle bridge, py::handle breakpoint) {
    bridge.attr("add_breakpoint")(breakpoint);
}

void remove_breakpoint(py::handle bridge, py::handle breakpoint) {
    bridge.attr("remove_breakpoint")(breakpoint);
}

py::list breakpoints_in(py::handle bridge) {
    return bridge.attr("breakpoints_in")();
}

void run_and_break_at(py::handle bridge, py::handle breakpoint) {
    bridge.attr("run_and_break_at")(breakpoint);
}

void wait_until_idle(py::handle bridge) {
    bridge.attr("wait_until_idle")();
}

// A list attribute comes back as the same object, so a callable appended to the result is
// registered with the bridge.
py::list frame_exit_callbacks(py::handle bridge) {
    return bridge.attr("callbacks").attr("on_frame_exit");
}

namespace {

// The thread object of a running thread, or None.
py::object thread_with_ident(long ident) {
    for (py::handle thread : pyutil::import_module("threading").attr("enumerate")()) {
        py::object its = thread.attr("ident");
        // A thread that is still starting is enumerated with an ident of None, which the cast to
        // long would reject.
        if (!its.is_none() && py::cast<long>(its) == ident)
            return py::reinterpret_borrow<py::object>(thread);
    }
    return py::none();
}

// What the held thread and the waiting one share. Both read and write it holding the
// interpreter, and the work itself never lets go of it, so the work either ran whole before
// the waiter looks or has not started, and then never will.
struct HeldWork {
    std::function<void()> work;
    bool done = false;
    bool cancelled = false;
    std::optional<py::error_already_set> error;
};

}  // namespace

bool run_on_held_thread(py::handle bridge, long thread_id, const std::function<void()>& work,
                        double limit) {
    py::object py_db = bridge.attr("py_db");
    py::object thread = thread_with_ident(thread_id);
    // False also means that nothing was posted: there is no debugger, or the thread has ended.
    if (!pyutil::truth(py_db) || thread.is_none()) return false;
    py::object back_end_id =
        pyutil::import_module("_pydevd_bundle.pydevd_constants").attr("get_thread_id")(thread);

    // The posted callable shares ownership of the record, so a call that comes after this function
    // has returned still finds `cancelled` to read.
    auto state = std::make_shared<HeldWork>();
    state->work = work;
    py::object event = pyutil::import_module("threading").attr("Event")();
    py::cpp_function method(
        [state, event](py::handle) {
            if (state->cancelled || state->done) return;
            try {
                state->work();
            } catch (py::error_already_set& e) {
                state->error = std::move(e);
            }
            // Set after a failure too, and before the event, so that the woken waiter gets to the
            // stored error.
            state->done = true;
            event.attr("set")();
        },
        py::name("run_held_work"));
    py_db.attr("post_method_as_internal_command")(back_end_id, method);
    // The wait lets go of the interpreter, without which the held thread could not run the work.
    event.attr("wait")(limit);
    // The flag decides, not the wait's own result: with a limit of 2 s, work that finishes just as
    // the wait times out still counts as run.
    if (!state->done) {
        state->cancelled = true;
        return false;
    }
    if (state->error) throw *state->error;
    return true;
}

bool is_back_end_frame(py::handle frame) {
    py::object files = pyutil::import_module("_pydevd_bundle.pydevd_dont_trace_files");
    py::object base = pyutil::import_module("os").attr("path").attr("basename")(
        frame.attr("f_code").attr("co_filename"));
    // Only the base name is looked up, without its directory; a name missing from the table gives
    // None, which does not match.
    return files.attr("DONT_TRACE").attr("get")(base).equal(files.attr("PYDEV_FILE"));
}

bool test_hook_set(const char* slot) {
    py::object hooks = core::test_context().attr("hooks");
    // A slot that the hooks object lacks reads as None, hence false.
    return pyutil::truth(py::getattr(hooks, slot, py::none()));
}

bool test_debug() {
    return pyutil::truth(py::getattr(core::test_context(), "debug", py::none()));
}

}  // namespace tolcore::frame_reload::services
