// The observer, brought up on an engine thread of its own ("tolvane-watcher-start") that the
// watcher's start begins: importing watchdog's observer and starting its watches costs more than
// the rest of a start, and a program need not wait for it. Saves are reported from the moment
// the watches are in place (`observer_ready` is set then); a save made while they are still
// starting may go unseen. The watches are started one root at a time. A root that cannot be watched
// (missing, not a folder, inotify's watch or instance limit reached) is a problem for the user, not
// an error of the engine: one red line names the glob or the limit and the sysctl that raises it,
// the root is unscheduled, every other root is watched, and one log record lists the roots that
// are not. The watches of each root leave the project's cache folder out
// (cache_folder_watches.hpp). The observer's dispatching thread starts in any case.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::watcher {

namespace py = pybind11;

// Sets up the observer's state on a new FileWatcher `self`: `observer` is None until the start
// thread has made it; `roots` and `globs` are the configured globs' roots, pair by pair.
void init_observer(py::handle self, py::handle roots, py::handle globs);

// One scheduled watch: its root, the configured globs that gave it, and watchdog's watch.
void record_watch(py::handle self, py::handle root, py::handle glob, py::handle watch);

// Begins the start thread: the observer is made, every root is watched, then the observer runs.
void start_observer(py::handle self);

// While the observer is not up, keeps `folder` for it (the start thread schedules it) and
// answers true; once it is up, answers false and the caller schedules the folder itself.
bool wait_for_observer(py::handle self, py::handle folder);

// Stops the observer, or, while it is still coming up, has the start thread leave it stopped.
void stop_observer(py::handle self);

}  // namespace tolcore::watcher
