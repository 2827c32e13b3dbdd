// The watched source loader and the main tests' stand-in, classes of tolvane.tolcore.core.
// import_hooks.
//
// `WatchedSourceLoader` (a SourceFileLoader; keyword-only `as_main`) executes a file that the
// engine's file watcher watches through the engine's module registry: the live module becomes a
// registered `Module`, the `Module` compiles and executes it. The program's main module, and
// every module while module code is instrumented, has its source model prepared before and
// completed once the body has returned (the main module's, at its first main test already); any
// other module keeps the text it ran, from which the source index builds its model on first
// need (objects/module/module.hpp). A file that is not watched (or
// compiled code, or any file while no engine is published) is executed the ordinary way.
//
// The program's main module is named "__main__", a plain str, as under plain Python: with
// `as_main` (the module target, whose spec keeps the module's dotted name) the loader sets it.
// What marks the watched main module's first main test is a `WatchedMainModuleName` that its
// code holds in place of the "__main__" constant of every main test (objects/module/
// main_guards.hpp): a str "__main__" whose first comparison with "__main__" completes the
// module's source model and logs "Entering __main__". It presents itself as a plain str
// (`__class__`), hashes, pickles and copies as its text, and answers as the plain text does.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::core {

namespace py = pybind11;

// Adds WatchedSourceLoader and WatchedMainModuleName to `m`.
void add_watched_loader(py::module_& m);

}  // namespace tolcore::core
