// Watches for the files that the program loaded through a symbolic link: a module file that is a
// link, or a module in a linked package folder. The observer's recursive watches never follow a
// link, so the folder that such a file really lies in gets a watch of its own, not recursive,
// when the file is first found watched. Its events reach the engine under the path the file was
// loaded from (watched_paths.hpp keeps that form); the folder's other files, which nothing was
// loaded from, stay unwatched. A folder that the watch roots cover already gets no watch, and a
// folder that cannot be watched is named to the user once.
//
// A running observer is given the watch from a thread of its own: scheduling waits for the
// observer's lock, which the observer's thread holds while it hands an event to the merger,
// whose lock a reload (which may import through a link) holds.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::watcher {

namespace py = pybind11;

// Sets up the state on a new path filter: the folders asked for so far.
void init_linked_folders(py::handle filter);

// Schedules a watch of `folder` on the running observer of the FileWatcher `self` now; a folder
// that cannot be watched is named to the user.
void schedule_linked_folder(py::handle self, py::handle folder);

// Makes sure the folder of `real_file` (the resolved path text of a watched file that was asked
// about under a path through a link) is watched, by the filter's watcher once its observer is up.
void watch_real_folder(py::handle filter, py::handle real_file);

}  // namespace tolcore::watcher
