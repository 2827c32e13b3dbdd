// The trace and profile functions of the main thread while a save's new text runs. A module whose
// top level sets one (`sys.settrace(tracer)`, `sys.setprofile(profiler)`, a small tracer of the
// program's own) sets it on the thread that runs the statement: a save's run of the new text on
// the reload's thread would set it there (where the engine's work takes it off again,
// utils::NoTrace and utils::ProfileKept), and a save that changes the statement (another
// function, or None to stop tracing) left the main thread with the function it had, where a
// fresh run of the saved text traces the main thread with the new one. For the scope, a call of
// `sys.settrace` or `sys.setprofile` that the run's code makes (the innermost frame is of the
// run's namespace) on the thread that opened it sets nothing and is noted: which of the two, the
// line of the module body that made it, and the function, by its name where it is a function of
// the run that the run's namespace binds, as itself where it is none of the run's (None, another
// module's function); one of the run's that no name binds (a lambda) is not noted. Other threads'
// calls, and the engine's own, are the interpreter's.
//
// Once the module's actions are applied (set_asked_tracers), a call made by a top-level statement
// that the save added or changed sets the live module's function on the main thread, at its next
// turn in Python code, as signal handlers are set (sandbox_signals.hpp). A statement that the
// save left as it was sets nothing: the main thread keeps the function it has, whose code follows
// the save in place.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

namespace tolcore::objects {

namespace py = pybind11;

enum class TracerPlace { trace, profile };

struct TracerAsked {
    TracerPlace place = TracerPlace::trace;
    long line = 0;        // the line of the run's module body that made the call
    std::string name;     // the run's function that the namespace binds to this name, or empty
    py::object function;  // where `name` is empty: the function itself (None too)
};

using TracersAsked = std::vector<TracerAsked>;

class TracersKept {
public:
    // `asked`: receives what the run asked for, as it ends.
    TracersKept(py::object run_namespace, TracersAsked& asked);
    ~TracersKept();
    TracersKept(const TracersKept&) = delete;
    TracersKept& operator=(const TracersKept&) = delete;

private:
    py::object sys_;
    py::list replaced_;  // (name, the sys module's own function) pairs
    py::object namespace_;
    TracersAsked& asked_;
};

// What set_asked_tracers set on the main thread: each place with the function it replaced there,
// read as the main thread sets the new one.
struct TracersSet {
    struct Replaced {
        TracerPlace place;
        // none until the main thread has set the new one
        std::shared_ptr<py::object> previous;
    };
    std::vector<Replaced> replaced;
};

// Sets, on the main thread, the functions that the top-level statements of `new_text` which
// `old_text` does not hold asked for, as the live namespace binds them. Raises what reading the
// texts raises.
TracersSet set_asked_tracers(const TracersAsked& asked, py::handle live_namespace,
                             py::handle old_text, py::handle new_text);

// Sets the replaced functions back, on the main thread. Never raises.
void restore_tracers(TracersSet& set) noexcept;

}  // namespace tolcore::objects
