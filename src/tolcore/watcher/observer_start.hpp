// Starting the observer's watches one root at a time. A root that cannot be watched (missing,
// not a folder, inotify's watch or instance limit reached) is a problem for the user, not an
// error of the engine: one red line names the glob or the limit and the sysctl that raises it,
// the root is unscheduled, every other root is watched, and one log record lists the roots that
// are not. The watches of each root leave the project's cache folder out
// (cache_folder_watches.hpp). The observer's dispatching thread starts in any case.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::watcher {

namespace py = pybind11;

// One scheduled watch: its root, the configured globs that gave it, and watchdog's watch.
void record_watch(py::handle self, py::handle root, py::handle glob, py::handle watch);

// Starts every recorded watch of the FileWatcher `self`, then the observer.
void start_observer(py::handle self);

}  // namespace tolcore::watcher
