// The project's cache folder (<root>/.tolvane) is not watched: the caches write there on every
// reload, and each write would otherwise be a file event for the observer, and a move record
// that the inotify backend keeps for good. The observer's recursive watches descend into every
// folder, so the watches it made for the cache folder and the folders below it are stopped once
// a root is watched, and again when the folder is made anew while the program runs.
//
// watchdog has no way to leave a folder out: this reaches into its inotify backend (the
// emitter's buffer, the buffer's Inotify object with its lock, descriptor and watch table) and
// stops the kernel's watches only. The table stays the backend's, which clears it when the
// kernel confirms (IN_IGNORED), as for a folder that was deleted. With another backend or layout
// the folder stays watched, and its events are still dropped by the built-in ignored globs.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::watcher {

namespace py = pybind11;

// Sets up the state on a new FileWatcher `self` (the cache folder of its engine's root).
void init_cache_folder_watches(py::handle self);

// Stops the watches that `emitter` keeps in the cache folder.
void unwatch_cache_folder(py::handle self, py::handle emitter);

// For a raw event of the observer: when it made a folder at or in the cache folder, stops the
// watches that the backend has just added there.
void keep_cache_folder_unwatched(py::handle self, py::handle event);

}  // namespace tolcore::watcher
