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
//
// An ExclusivePass is a longer stretch of work whose spans the program's threads see as one:
// the reloads of one merge pass of the watcher (the files saved together, the modules that
// import them, a rollback of them all). Until its first span the program runs as usual, since
// nothing it could see has changed. From the first span to the pass's end its threads are held
// off: the switch interval stays raised, and nothing in the pass lets the interpreter go:
// console output and thread starts wait for the pass's end (`defer`), file reads, writes and
// the pause between two reads of a file keep the interpreter (`holding`), and
// `wait_until_outside` does not wait. When the pass ends, the interval is put back and what
// waited runs, in order. Out of its reach: the program's own code that the pass runs after its
// first span (a module's new body, a hook, a finaliser) when it lets the interpreter go itself
// (a sleep, input or output, an import that reads files, a C extension that releases it), and
// a stretch of the pass between two of its spans that runs on for longer than the raised
// interval (new code that does not end): the other threads then take their turns. Each span of
// a pass that holds has the threads that wait begin their waits anew, so that a pass of many
// files, longer than the interval, holds them off whole.
//
//   { pyutil::ExclusivePass pass; for (auto& file : burst) reload(file); }
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <optional>
#include <vector>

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

class ExclusivePass {
public:
    ExclusivePass();
    ~ExclusivePass();
    ExclusivePass(const ExclusivePass&) = delete;
    ExclusivePass& operator=(const ExclusivePass&) = delete;

    // Whether this thread is in a pass that holds the program's threads off (it has begun a
    // span).
    static bool holding();
    // Keeps `step` for the end of the pass that holds the program's threads off on this thread
    // and returns true; false otherwise (the caller does it now).
    static bool defer(std::function<void()> step);
    // Ends the pass on this thread now and runs what it kept, for a process that ends inside
    // it (a full reload's exit): its notices would otherwise never be shown.
    static void end_early();

private:
    friend class ExclusiveSpan;
    static void span_begins();

    std::optional<SwitchInterval> interval_;  // raised from the first span on
    std::vector<std::function<void()>> deferred_;
    ExclusivePass* outer_;
};

}  // namespace tolcore::pyutil
