// Cache folders the observer does not watch: the project's cache folder (<root>/.tolvane), whose
// files the caches write on every reload, and the interpreter's `__pycache__` folders below a
// root, whose compiled files a cold start writes by the hundred, while no watched glob can match
// what lies in them. Each write would otherwise be file events for the observer's threads to
// handle (a cold start of a hundred modules spends tens of milliseconds of the interpreter on
// them) and a move record that the inotify backend keeps for good. The observer's recursive
// watches descend into every folder, so the watches it made in those folders are stopped once a
// root is watched, and again when such a folder is made while the program runs. A watched glob
// that reaches into the `__pycache__` folders, there from the start or added later, keeps them
// watched or has them watched again.
//
// watchdog has no way to leave a folder out: this reaches into its inotify backend (the
// emitter's buffer, the buffer's Inotify object with its lock, descriptor, watch table and
// `add_watch`) and stops the kernel's watches only. The table stays the backend's, which clears
// it when the kernel confirms (IN_IGNORED), as for a folder that was deleted. A write under way
// in such a folder may still give an event after that confirmation, which the backend cannot
// place: its table of folders by watch becomes a `WatchTable`, a dictionary that also knows the
// folders of the stopped watches. With another backend or layout the folders stay watched, and
// their events are dropped by the globs.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::watcher {

namespace py = pybind11;

// Declares WatchTable in the watcher module `m`, made on first use.
void add_cache_folder_watches(py::module_& m);

// Sets up the state on a new FileWatcher `self` (the cache folder of its engine's root).
void init_cache_folder_watches(py::handle self);

// Stops the watches that `emitter` keeps in the cache folders.
void unwatch_cache_folders(py::handle self, py::handle emitter);

// For a raw event of the observer: when it made a cache folder or a folder in one, stops the
// watches that the backend has just added there.
void keep_cache_folders_unwatched(py::handle self, py::handle event);

// After a watched glob was added to the globs of the FileWatcher `self` (None before the
// watcher is made): the `__pycache__` folders left unwatched are watched again when the glob
// reaches into them.
void watch_compiled_folders_again(py::handle self);

}  // namespace tolcore::watcher
