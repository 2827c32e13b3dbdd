// The file watcher `FileWatcher`, the engine's link to the file system: a watchdog event
// handler (it derives from FileSystemEventHandler) that owns the inotify observer, keeps the
// raw events of watched paths, hands them to its event merger, and routes the merged events to
// the seven callbacks of the engine's `FileWatcher.Callbacks` record.
//
// It is built with the engine (`core`: its `root`, `config` and `source_index` are read) and the
// callback record. It takes over the engine's path filter (path_filter.hpp), which the engine
// made before it: its `watched_globs` and `ignored_globs` are the filter's lists and its path
// tests the filter's. The engine makes and starts it on its start thread (observer_start.hpp:
// the observer comes up there too) and stops it from its exit handler. Nothing that goes wrong
// with one event stops the watching: the observer's thread never sees an exception from
// `dispatch`.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::watcher {

namespace py = pybind11;

// Declares FileWatcher (with FileWatcher.Callbacks) in `m`, made on first use: its base and
// the libraries it stands on cost at start.
void add_file_watcher(py::module_& m);

}  // namespace tolcore::watcher
