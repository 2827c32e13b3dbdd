// The interpreter's switch interval moved for a span and put back when it ends, unless the
// program set one of its own meanwhile (then the program's stays). `at_least` raises it (the
// thread that holds the interpreter keeps it that long before another may take it);
// `at_most` lowers it (a thread that waits for the interpreter gets it after that long): an
// interval the program set beyond the bound already is left as it is. Spans of several threads
// may overlap in any order: the interval in force is always the program's within the bounds of
// the spans alive, and the program's once none is. A moved interval holds for the threads
// waiting for the interpreter already too: they are woken to begin their wait anew
// (compat::wake_lock_waiters), since a wait lasts for the interval in force when it began.
//
//   pyutil::SwitchInterval quick(pyutil::SwitchInterval::at_most, kEngineThreadSwitchInterval);
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::pyutil {

namespace py = pybind11;

// The bound while an engine thread works on an event (the observer's thread judging it, the
// merge thread from its pause to the end of its reloads): each time such a thread waits for
// the interpreter (a file read, its pause ending, the program's code letting it go), the busy
// threads of a program would keep it out for a whole interval each, 5 ms by default, and a
// reload waits for dozens of them. The program's threads switch more often meanwhile.
constexpr double kEngineThreadSwitchInterval = 0.0005;

// Applies the bounds of the spans alive again when the program set an interval of its own
// since they last applied: a span then holds its bound for the steps after that set too (the
// import hook asks at each import, so a start thread's imports keep the short interval of its
// span). Nothing while no span is alive.
void keep_span_bounds();

// The program's interval: the one in force while no span is alive, the one the spans' bounds
// apply to while some are (one the program set since they applied included).
double program_switch_interval();

// Makes `seconds` the program's interval, within the bounds of the spans alive. Raises what the
// interpreter raises for an interval it refuses.
void set_program_switch_interval(double seconds);

// Has the threads that wait for the interpreter begin their waits anew, for the interval in
// force (what one asked for at the end of its wait is withdrawn). For its holder only.
void renew_lock_waits();

class SwitchInterval {
public:
    enum Bound { at_least, at_most };

    SwitchInterval(Bound bound, double seconds);
    ~SwitchInterval();
    SwitchInterval(const SwitchInterval&) = delete;
    SwitchInterval& operator=(const SwitchInterval&) = delete;

    Bound bound() const { return bound_; }
    double seconds() const { return seconds_; }

private:
    Bound bound_;
    double seconds_;
};

}  // namespace tolcore::pyutil
