// Timers while a save's new text runs: a top-level statement that starts a `threading.Timer`
// (`arm()` over `TIMER = threading.Timer(0.5, tick); TIMER.start()`, a tick that arms the next
// one) runs again in the save's run, and the run's timer would go off beside the program's, as
// would each one that it arms next: every save of the file would add one more chain of ticks.
// For the scope, a timer that the run's module body makes and starts on the thread that opened
// it, by top-level statements that the save left as they were, is not started (the run's `join()`
// of it ends at once, as for a cancelled one): the program's timer goes on (its function, edited,
// takes the new code in place, as any function). One that a statement the save added or changed
// makes or starts, one that another thread starts and one that no module-body line of the run
// starts, go off as they would. A name of the run that binds a timer it did not start binds the
// program's timer of that name again as the run ends, so the program's goes on under it. A run that
// fails cancels the timers that its module body started: the save is not applied. Nothing is done
// before the program has imported the threading module, nor for a texts pair that was not given
// (the run of a text the live module already runs).
//
// A timer that the run started under a name whose program's timer still waits (`DUE =
// threading.Timer(2.0, flush)` saved in place of 5.0) is noted (TimersReplacing). Once the
// module's actions are applied, the one of the two that the live module does not bind under that
// name is cancelled (cancel_unbound_timers): the run's, where the module keeps the program's
// timer, as it keeps a value that a thread of the program waits in, or the program's, where the
// module binds the run's: either way one timer goes off, as in a fresh run of the saved text.
// The program's is silenced rather than cancelled (its function is one that does nothing until
// the rollback gives its own back), since a burst may still be rolled back after the module's
// actions: the rollback (put_program_timers_back) gives the silenced timers their functions and
// cancels every timer that the run's module body started, so the program's chain goes on alone.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

namespace tolcore::objects {

namespace py = pybind11;

// A timer the run started under a name, and the program's timer of that name, still waiting.
struct TimerReplacing {
    py::object name, program, run;
};
using TimersReplacing = std::vector<TimerReplacing>;

// What a run's timers leave for the update of its module: the timers that the run's module body
// started, and those of them that replace a program's timer.
struct TimersOfRun {
    py::list started;
    TimersReplacing replacing;
};

// What settling them did, for the rollback: the program's timers silenced, with their functions.
struct TimersSettled {
    py::list started;
    std::vector<std::pair<py::object, py::object>> silenced;
};

class TimersHeld {
public:
    // `old_text`, `new_text`: the texts of the save (either none: nothing is held);
    // `of_run`: receives the timers that the run started and what they replace, as it ends.
    TimersHeld(py::object run_namespace, py::object live_namespace, py::object old_text,
               py::object new_text, TimersOfRun& of_run);
    ~TimersHeld();
    TimersHeld(const TimersHeld&) = delete;
    TimersHeld& operator=(const TimersHeld&) = delete;

private:
    py::object timer_class_;  // `threading.Timer`, while its `__init__`, `start` and `join` are the
                              // scope's
    py::object init_;         // its own `__init__`
    py::object namespace_, live_;
    TimersOfRun& of_run_;
    int unwinding_;  // the exceptions in flight as the scope opened
};

// Of each noted pair, the timer that `live_namespace` does not bind under its name does not go
// off: the run's is cancelled, the program's silenced. Never raises.
TimersSettled settle_run_timers(py::handle live_namespace, const TimersOfRun& of_run) noexcept;
// The rollback of an update whose run's timers were settled: the silenced timers get their
// functions back, and the run's timers are cancelled. Never raises.
void put_program_timers_back(TimersSettled settled) noexcept;

}  // namespace tolcore::objects
