// The wait of the watcher's start thread for the program's own start. While the program imports
// its modules, the start thread's imports (watchdog, its observer, the logging library) would
// take turns with them, on a short switch interval that holds the program off more often: a
// start of 100 modules took 13 ms longer for it, and 43 ms cold. The start thread lets the
// program go first: it begins once no module has come into sys.modules for a while, or a second
// after the engine's start at the latest (a program that never stops importing). A save made
// meanwhile is not lost: the saves of loaded modules are reported once the watches are up
// (observer_start.hpp).
#pragma once

#include <functional>

#include <pybind11/pybind11.h>

namespace tolcore::watcher {

// Called on the start thread with the interpreter lock held; sleeps without it, looking at
// sys.modules every few milliseconds. Returns early once `stopped()` answers true (asked with
// the lock held).
void wait_for_settled_start(const std::function<bool()>& stopped);

}  // namespace tolcore::watcher
