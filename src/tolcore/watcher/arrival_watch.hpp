// The arrival watch: a save reaches the engine through watchdog's threads (the inotify reader,
// the emitter, the observer's dispatch), each of which waits for the interpreter, event after
// event, before it can pass the save on; in a busy program each of those waits lasts for many
// of the program's switch intervals. A native thread of the engine, which never takes the
// interpreter, waits on the inotify descriptors that watchdog reads, without reading them
// (watchdog stays the one that reads and reports the events), and when events arrive after a
// quiet spell lowers the switch interval to the engine threads' bound for `kArrivalBound`
// (`compat::quicken_lock`): the time a burst of events of one save takes to reach the
// observer's dispatch when its threads wait that short a time. The engine's own interval spans
// meanwhile begin from the program's interval and set theirs. Then the program's interval comes
// back as it had it; an interval the program set meanwhile stays. Where the observer is not
// inotify's, nothing is watched.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::watcher {

namespace py = pybind11;

// How long the interval stays lowered after events arrive.
constexpr double kArrivalBound = 0.1;

// Sets up the (stopped) watch on a new FileWatcher `self`.
void init_arrival_watch(py::handle self);

// Watches the descriptors of the observer's emitters started so far, the thread begun with the
// first; again after an emitter is started later (a linked folder's).
void watch_arrivals(py::handle self);

// Stops the watch's thread; a quickening it made ends.
void stop_arrival_watch(py::handle self);

}  // namespace tolcore::watcher
