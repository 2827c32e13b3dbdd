// What the interpreter's line cache holds of the watched files. The program's readers of it
// (tracebacks, `inspect`, `warnings`, `linecache.getline`, a debugger's listing) show the lines
// of the code that runs: the saved text once a save applies, and, for a file whose saved text a
// rollback held back, the text its modules still run, as an entry stamped with the file's
// current size and time (so that the next write of the file drops it for the readers that
// check the file, as the cache's own entries go).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::core {

namespace py = pybind11;

// Forgets the lines kept of the file `path`, also under the file names that the code of its
// `modules` (live modules of the module model) carries.
void forget_cached_lines(py::handle path, py::handle modules);

// Forgets the running text's lines of the held files: while an apply runs, a held file's saved
// text may run again (a retry as a user of the file saved), and what it shows is that text's.
void forget_running_lines(py::handle held_files);

// The held files (resolved paths, the patcher's `held_files`) show the text their modules run;
// every other file the line cache reads anew.
void show_running_lines(py::handle held_files);

}  // namespace tolcore::core
