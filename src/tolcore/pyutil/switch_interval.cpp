#include "tolcore/pyutil/switch_interval.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tolcore/compat.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/scope_exit.hpp"

namespace tolcore::pyutil {

namespace {

// The spans alive now, on any thread (read and written with the GIL held), and the interval
// the program chose: the one found when the first span began, or one the program set while
// spans were alive. The interval in force is the program's, lowered by the `at_most` spans and
// raised by the `at_least` ones (an exclusive span keeps the interpreter even while another
// thread asks for it quickly).
struct Spans {
    std::vector<const SwitchInterval*> alive;
    double program = 0;
    double in_force = 0;  // what the spans last set
};

Spans& spans() {
    static Spans* state = new Spans();  // deliberately leaked: plain numbers only
    return *state;
}

double current() {
    return import_module("sys").attr("getswitchinterval")().cast<double>();
}

// Sets the interval the spans alive now call for, or the program's when none is.
void apply(Spans& s, double now) {
    double wanted = s.program;
    for (const SwitchInterval* span : s.alive)
        if (span->bound() == SwitchInterval::at_most) wanted = std::min(wanted, span->seconds());
    for (const SwitchInterval* span : s.alive)
        if (span->bound() == SwitchInterval::at_least) wanted = std::max(wanted, span->seconds());
    const double before = now;
    if (wanted != now) {
        py::module_ sys = import_module("sys");
        sys.attr("setswitchinterval")(wanted);
        now = current();  // the interpreter keeps whole microseconds
    }
    s.in_force = now;
    // The threads waiting already wait anew, for the interval in force now: a raised one holds
    // for them too, and after a lowered one they take their turns as soon as it says.
    if (now != before)
        compat::wake_lock_waiters(static_cast<unsigned long>(std::llround(now * 1e6)));
}

}  // namespace

void keep_span_bounds() {
    Spans& s = spans();
    if (s.alive.empty()) return;
    const double now = current();
    if (now == s.in_force) return;
    s.program = now;  // the program's own: the spans' bounds apply to it
    apply(s, now);
}

void renew_lock_waits() {
    compat::wake_lock_waiters(static_cast<unsigned long>(std::llround(current() * 1e6)));
}

double program_switch_interval() {
    Spans& s = spans();
    const double now = current();
    if (s.alive.empty() || now != s.in_force) return now;
    return s.program;
}

void set_program_switch_interval(double seconds) {
    Spans& s = spans();
    import_module("sys").attr("setswitchinterval")(seconds);
    if (s.alive.empty()) return;
    s.program = current();  // the interpreter keeps whole microseconds
    apply(s, s.program);
}

SwitchInterval::SwitchInterval(Bound bound, double seconds) : bound_(bound), seconds_(seconds) {
    Spans& s = spans();
    const bool first = s.alive.empty();
    // A quickening for an event on its way is suspended first: the interval found is the
    // program's.
    if (first) compat::engine_spans(true);
    try {
        const double now = current();
        if (first || now != s.in_force) s.program = now;
        s.alive.push_back(this);
        try {
            apply(s, now);
        } catch (...) {
            s.alive.pop_back();
            throw;
        }
    } catch (...) {
        if (first) compat::engine_spans(false);
        throw;
    }
}

SwitchInterval::~SwitchInterval() {
    py::error_scope keep;  // a failure that ends the span is still being raised
    Spans& s = spans();
    s.alive.erase(std::find(s.alive.begin(), s.alive.end(), this));
    ScopeExit last([&] {
        if (s.alive.empty()) compat::engine_spans(false);
    });
    try {
        const double now = current();
        if (now != s.in_force) {
            s.program = now;  // the program's own: it stays
            s.in_force = now;
            return;
        }
        apply(s, now);
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("restoring the switch interval");
    }
}

}  // namespace tolcore::pyutil
