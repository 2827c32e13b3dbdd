// The path test of the file watcher's path filter (path_filter.hpp): which paths concern the
// engine (watched globs, less the built-in and configured ignored globs) and from which
// directories the observer reports.
//
// Globs and paths are compared in one normalised text form: "start", the separator, then the
// resolved absolute path without its leading separators. Paths are resolved like globs, so a
// project reached through a symbolic link matches its globs; a path that the engine asked about
// under another form than its resolved one is remembered, and events for the resolved form
// are delivered under the engine's form (`engine_form`).
//
// A glob that the matcher cannot compile is the user's problem, not the engine's: one red line
// names it, once, and it is left out; every other glob still decides.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::watcher {

namespace py = pybind11;

// BUILTIN_IGNORED_GLOBS, as a tuple.
py::tuple builtin_ignored_globs();

// The operations of the filter, on a PathFilter `self` (its `core`, `watched_globs`,
// `ignored_globs`); a FileWatcher's are its filter's.
py::object anchor_at_root(py::handle self, py::handle path);
py::str normalize_glob(py::handle self, py::handle glob);
// Inside the engine's internal-error guard.
bool is_watched(py::handle self, py::handle path);
// One resolved root per glob of the configuration's watched_paths, in order, duplicates kept.
py::list watch_roots(py::handle self);
// The same, as text (what the watcher start takes).
py::list watch_root_texts(py::handle self);

// Compiles every glob of both lists once, so that bad ones are reported now.
void check_globs(py::handle self);
// Compiles one glob of the named list ("watched", "ignored"), reporting it when it is bad.
void check_glob(py::handle self, py::handle glob, const char* list);

// The path text under which the engine knows the file at `path_text` (itself when unknown).
py::str engine_form(py::handle self, py::handle path_text);

// Sets up the caches of the path test on a new filter.
void init_filter_state(py::handle self);

}  // namespace tolcore::watcher
