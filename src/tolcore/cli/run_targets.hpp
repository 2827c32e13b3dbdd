// The run target: which source file runs as the program's main module, under which name, and
// the argument vector the program sees (`sys_argv`).
//
//   FileTarget    a .py file, run as "__main__"; sys_argv is the target's words as typed
//   ModuleTarget  -m: the module's dotted name and its file (a package's __main__.py, or its
//                 __init__.py when it has none); sys_argv starts with the file's path
//   ScriptTarget  a console script: a FileTarget whose sys_argv starts with the path found on
//                 PATH (a word with "/" stays as typed)
//
// `load` runs the file through the engine's watched source loader the way CPython runs a script
// or -m: the module is "__main__" with an absolute __file__, it is sys.modules['__main__'], a
// script has no `__spec__`, and under -m its `ModuleSpec` has the module's dotted name (a
// package's is "<package>.__main__") and its parent packages are imported first, under the
// import hooks, so that they are watched too. An import of the module under its own name gives
// a second module, as under CPython. A target file gone by then is a user error.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::cli {

namespace py = pybind11;

// Adds RunTarget, FileTarget, ModuleTarget and ScriptTarget.
void add_run_targets(py::module_& m);

// What CPython puts first on sys.path for this target: the real folder of a file or script,
// the current directory for a module.
py::object main_path_entry(py::handle target);

// Why `path` cannot be run as a file: 'File "..." does not exist' or '... is not a file'; None
// when it is a regular file.
py::object target_file_problem(py::handle path);

}  // namespace tolcore::cli
