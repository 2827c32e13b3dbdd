// The file watcher `FileWatcher`, the engine's link to the file system: a watchdog event
// handler (it derives from FileSystemEventHandler) that owns the inotify observer, keeps the
// raw events of watched paths, hands them to its event merger, and routes the merged events to
// the seven callbacks of the engine's `FileWatcher.Callbacks` record.
//
// The engine builds it with itself (`core`: its `root`, `config.watched_paths`,
// `config.ignored_paths` and `source_index` are read) and the callback record, starts it with
// its services (the observer comes up on a thread of its own: observer_start.hpp) and stops it
// from its exit handler. Nothing that goes wrong with one event stops
// the watching: the observer's thread never sees an exception from `dispatch`.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::watcher {

namespace py = pybind11;

// Declares FileWatcher (with FileWatcher.Callbacks) in `m`, made on first use: its base and
// the libraries it stands on cost at start.
void add_file_watcher(py::module_& m);

}  // namespace tolcore::watcher
