// Timers while a save's new text runs: a top-level statement that starts a `threading.Timer`
// (`arm()` over `TIMER = threading.Timer(0.5, tick); TIMER.start()`, a tick that arms the next
// one) runs again in the save's run, and the run's timer would go off beside the program's, as
// would each one that it arms next: every save of the file would add one more chain of ticks.
// For the scope, a timer that the run's module body starts on the thread that opened it, by a
// top-level statement that the save left as it was, is not started: the program's timer goes on
// (its function, edited, takes the new code in place, as any function). One that a statement the
// save added or changed starts, one that another thread starts and one that no module-body line
// of the run starts, go off as they would. A name of the run that binds a timer it did not start
// binds the program's timer of that name again as the run ends, so the program's goes on under
// it. A run that fails cancels the timers that its module body started: the save is not applied.
// Nothing is done before the program has imported the threading module, nor for a texts pair that
// was not given (the run of a text the live module already runs starts none).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

class TimersHeld {
public:
    // `old_text`, `new_text`: the texts of the save (either none: nothing is held).
    TimersHeld(py::object run_namespace, py::object live_namespace, py::object old_text,
               py::object new_text);
    ~TimersHeld();
    TimersHeld(const TimersHeld&) = delete;
    TimersHeld& operator=(const TimersHeld&) = delete;

private:
    py::object timer_class_;  // `threading.Timer`, while its `start` is the scope's
    py::object namespace_, live_;
    int unwinding_;  // the exceptions in flight as the scope opened
};

}  // namespace tolcore::objects
