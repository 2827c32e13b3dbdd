// The jump of a held frame to its prologue: the mode "Restart" goes into the frame's locals and
// the frame's current line becomes the first line of its code, where the interpreter resumes
// it at the prologue. The interpreter accepts a new line only from the frame's own thread,
// inside its trace function handling a line event: the work runs on the held thread, in the
// debugger back end's wait loop, while the reload thread waits for it with a limit. A refused
// jump takes the mode entry out again and raises ValueError ("Couldn't jump" is logged).
#include "tolcore/frame_reload/contract.hpp"
#include "tolcore/frame_reload/frame_services.hpp"
#include "tolcore/frame_reload/instrumenter.hpp"
#include "tolcore/frame_reload/live_frame.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/frames.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::frame_reload {

namespace {

// How long the reload waits for the held thread to take the jump; the back end looks at its
// commands every 10 ms.
constexpr double kJumpLimit = 2.0;

void set_mode(py::handle frame, py::handle mode) {
    py::object locals = frame.attr("f_locals");
    if (mode.is_none()) {
        locals.attr("pop")(pyutil::name<"__zt_mode__">(), py::none());
    } else {
        locals[pyutil::name<"__zt_mode__">()] = mode;
        // A frame held on its first line before its prologue took its mementos (stepped into,
        // or stopped by a breakpoint on the definition's line) has none to hand over: its
        // restart passes an empty list rather than a name the prologue has not bound yet.
        if (!locals.contains(pyutil::name<"__mementos__">()))
            locals[pyutil::name<"__mementos__">()] = py::list();
    }
    utils::locals_to_fast(frame);
}

}  // namespace

void jump_to_handler(py::handle instrumenter, py::handle live_frame) {
    if (services::test_hook_set("fail_frame_jump"))
        pyutil::raise(PyExc_RuntimeError, "Frame Reload Error");
    auto& live = py::cast<LiveFrame&>(live_frame);
    py::object frame = live.py_obj;
    py::object target = live.code().attr("start_line");
    py::dict fields;
    fields["last_f_lineno"] = live.last_f_lineno;
    fields["jump_line_no"] = target;
    fields["file"] = utils::anonymize_path(live.path);
    fields["frame_name"] = utils::anonymize_name(py::str(live.fullname()));
    utils::log_info(py::str("Jumping to reload handler"), fields);

    try {
        bool jumped = services::run_on_held_thread(
            instrumenter.attr("debugger"), live.thread_id,
            [&] {
                // Function prologues look for their frame's mode from now on.
                py::setattr(pyutil::import_module("builtins"), kRestartedVar, py::bool_(true));
                set_mode(frame, py::str(kRestart));
                try {
                    frame.attr("f_lineno") = target;
                    live.disable();
                } catch (py::error_already_set& e) {
                    if (!e.matches(PyExc_ValueError)) throw;
                    // Left as it was: the frame goes on with its old code.
                    set_mode(frame, py::none());
                    throw;
                }
            },
            kJumpLimit);
        if (!jumped)
            pyutil::raise(PyExc_ValueError, "the thread was not held by the debugger in time");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        py::dict refused;
        refused["jump_to_f_lineno"] = target;
        refused["file"] = fields["file"];
        refused["frame_name"] = fields["frame_name"];
        utils::log_error(py::str("Couldn't jump"), refused);
        throw;
    }
}

}  // namespace tolcore::frame_reload
