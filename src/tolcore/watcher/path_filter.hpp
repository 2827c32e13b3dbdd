// The path filter `PathFilter`: what the engine needs of its file watcher before the watcher
// exists, made without watchdog. The engine makes it while it is built, with itself as `core`,
// and keeps it as `Core.path_filter`; the file watcher, made later on its start thread
// (observer_start.hpp), takes it over.
//
// The filter holds the watched and ignored globs, copied from the configuration when it is made
// (a glob that cannot be used is one red line then), the watch roots of those globs, and the
// path test (watched_paths.hpp): the import hook asks it whether a file is watched, and globs
// added meanwhile (the web frameworks' HTML files) are appended to its lists. It keeps the
// folders that files loaded through a link need watched (linked_folders.hpp) and a stop that
// comes before the watcher runs. The watcher's glob lists are the filter's own lists and its
// path tests are the filter's, so what was asked of the filter holds for the watcher. A watcher
// made for an engine without a filter, or whose filter another watcher has taken, makes its own.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::watcher {

namespace py = pybind11;

// Declares PathFilter in `m`, made on first use.
void add_path_filter(py::module_& m);

// The filter for a new watcher of `core`: the engine's own while no watcher has it, else a new
// one.
py::object path_filter_for(py::handle core);

// The filter that the FileWatcher `watcher` took over.
py::object path_filter_of(py::handle watcher);

}  // namespace tolcore::watcher
