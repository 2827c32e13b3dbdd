// The watcher's start thread ("tolvane-watcher-start"): making the engine's file watcher, which
// stands on watchdog, importing watchdog's observer and starting its watches cost more than the
// rest of a start, and a program need not wait for them. The engine's start begins the thread,
// which lets the program's own imports go first (settled_start.hpp), then makes the watcher (until
// then the engine's path filter answers for it: path_filter.hpp) and brings the observer up; a
// FileWatcher's own `start` begins the thread for the observer alone. Saves are reported from the
// moment the watches are in place (`observer_ready` is set then); the saves of loaded modules made
// before are reported then as the events they would have given. The watches are started one root at
// a time. A root that cannot be watched (missing, not a folder, inotify's watch or instance limit
// reached) is a problem for the user, not an error of the engine (a folder removed below the root
// while its watches are added is not: the walk is made again): one red line names the glob or
// the limit and the sysctl that raises it, the root is unscheduled, every other root is watched,
// and one log record lists the roots that are not. The watches of each root leave the project's
// cache folder out (cache_folder_watches.hpp). The observer's dispatching thread starts in any
// case.
//
// The start state lies on the path filter, which exists before the watcher: the watcher once
// made, the folders asked for while the observer is not up, and a stop that came first.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::watcher {

namespace py = pybind11;

// Sets up the start state on a new path filter: no watcher yet; `roots` and `globs` are the
// configured globs' roots, pair by pair.
void init_watcher_start(py::handle filter, py::handle roots, py::handle globs);

// Sets up the observer's state on a new FileWatcher `self`: `observer` is None until the start
// thread has made it.
void init_observer(py::handle self);

// The FileWatcher `watcher` has taken `filter` over: from now on it is the filter's watcher.
void hand_over(py::handle filter, py::handle watcher);

// The filter's watcher, made by calling `make` when there is none yet. One thread makes it; a
// thread that asks meanwhile waits for it, and a call from within `make` gets None.
py::object make_watcher(py::handle filter, py::handle make);

// Begins the start thread of the filter's watcher, which waits for the program's start to
// settle (settled_start.hpp), then makes it (as `make_watcher` makes it), logs "Starting
// Watchdog" and brings the observer up. Nothing is made or started after a stop.
void start_watcher(py::handle filter, py::handle make);

// Stops the filter's watcher; one not made yet is neither made nor started by the start
// thread. Waits for no thread. In a forked child the parent's watcher is left as it is.
void stop_watcher(py::handle filter);

// One scheduled watch: its root, the configured globs that gave it, and watchdog's watch.
void record_watch(py::handle self, py::handle root, py::handle glob, py::handle watch);

// Begins the start thread for the watcher `self`: the observer is made, every root is watched,
// then the observer runs.
void start_observer(py::handle self);

// While the observer is not up, keeps `folder` for it (the start thread schedules it) and
// answers true; once it is up, answers false and the caller schedules the folder itself.
bool wait_for_observer(py::handle filter, py::handle folder);

// Stops the observer, or, while it is still coming up, has the start thread leave it stopped.
void stop_observer(py::handle self);

}  // namespace tolcore::watcher
