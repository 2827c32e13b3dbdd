// The watched source loader and the main-module names, classes of tolvane.tolcore.core.
// import_hooks.
//
// `WatchedSourceLoader` (a SourceFileLoader; keyword-only `as_main`) executes a file that the
// engine's file watcher watches through the engine's module registry: the live module becomes a
// registered `Module`, its source model is prepared, the `Module` compiles and executes it, and
// its source model is completed once the body has returned. A file that is not watched (or
// compiled code, or any file while no engine is published) is executed the ordinary way.
//
// A watched main module's `__name__` is a `WatchedMainModuleName`: a str of the module's name
// whose first comparison with "__main__" completes the source model and logs "Entering
// __main__". An unwatched module run as the main module under its dotted name gets an
// `UnwatchedMainModuleName`. Both equal "__main__" (the main-block test is true) and their own
// text (a dictionary keyed by the module's name finds them), present themselves as plain str
// (`__class__`), hash, pickle and copy as their text.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::core {

namespace py = pybind11;

// Adds WatchedSourceLoader, WatchedMainModuleName and UnwatchedMainModuleName to `m`.
void add_watched_loader(py::module_& m);

}  // namespace tolcore::core
