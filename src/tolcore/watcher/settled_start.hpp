// The wait of the watcher's start thread for the program's own start. While the program imports
// its modules, the start thread's imports (watchdog, its observer, the logging library) would
// take turns with them, on a short switch interval that holds the program off more often: a
// start of 100 modules took 13 ms longer for it, and 43 ms cold. The start thread lets the
// program go first: it begins once no module has come into sys.modules for a while, once the
// program has started a thread (whose work would take turns with those imports from then on, and
// the more so the longer they wait: a program that starts busy threads at once), or a second
// after the engine's start at the latest (a program that never stops importing). A save made
// meanwhile is not lost: the saves of loaded modules are reported once the watches are up
// (observer_start.hpp).
#pragma once

#include <chrono>
#include <functional>

#include <pybind11/pybind11.h>

namespace tolcore::watcher {

// The program's start as it stood when the engine began the start thread.
class ProgramStart {
public:
    // On the engine's thread, before the start thread begins; needs the interpreter lock.
    ProgramStart();

    // On the start thread, with the interpreter lock held: sleeps without it until the start
    // has settled, looking every few milliseconds. Returns early once `stopped()` answers true
    // (asked with the lock held).
    void wait_until_settled(const std::function<bool()>& stopped) const;

private:
    std::chrono::steady_clock::time_point began_;
    int threads_;
};

}  // namespace tolcore::watcher
