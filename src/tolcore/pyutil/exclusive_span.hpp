// A span of engine work that the program's other threads see whole: while an ExclusiveSpan
// lives, the garbage collector is paused (a collection runs finalisers, which are the program's
// code and may let another thread in) and the interpreter's switch interval is raised, so the
// thread that holds the interpreter keeps it for the whole span. The work inside must not
// release the interpreter itself (no file reads, no sleeps, no logging that writes): prepare
// all of that before the span. Both settings are put back as they were when the span ends
// (the program may have disabled the collector itself; a switch interval that the program set
// meanwhile stays).
//
// A thread that the span finds in the middle of a function whose code the span replaces would
// go on with the old code and call the new: `wait_until_outside` first lets the other threads
// run until none is inside such code that it was not in already (a loop that runs for long,
// a call that blocks), for a short while at most.
//
//   pyutil::wait_until_outside(replaced_codes);
//   { pyutil::ExclusiveSpan span; for (auto& action : prepared) action->execute(list); }
#pragma once

#include <pybind11/pybind11.h>

#include "tolcore/pyutil/collector_pause.hpp"
#include "tolcore/pyutil/switch_interval.hpp"

namespace tolcore::pyutil {

namespace py = pybind11;

class ExclusiveSpan {
public:
    ExclusiveSpan();
    ~ExclusiveSpan();
    ExclusiveSpan(const ExclusiveSpan&) = delete;
    ExclusiveSpan& operator=(const ExclusiveSpan&) = delete;

private:
    CollectorPause collector_{CollectorPause::UserCode::paused};
    SwitchInterval interval_;
};

// Returns once no thread but the current one executes a code object of `codes` in a frame that
// was not executing it at the first look, or after `limit` seconds; at once when no thread
// executes any of them.
void wait_until_outside(const py::set& codes, double limit = 0.1);

}  // namespace tolcore::pyutil
