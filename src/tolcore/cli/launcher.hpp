// The launcher: turns a checked `run` command into a run target, then runs it in this process
// (`start`) or supervises it in child processes (`supervise`, inherited). Resolution runs in
// every process that executes the command, so a target that cannot be resolved is reported
// before any child exists.
//
// Targets: with -m a module found without running its parents (a namespace package without a
// __main__.py, or a module without source, is a user error); a ".py" word a file; a word with
// "/" the path of a console script; a bare word the first regular executable file of that name
// on PATH, as the shell finds commands. A script that is not Python source is a user error, and
// so is a bare word that no folder on PATH holds but that names a file here which is no Python
// source (`run notes.txt`).
//
// -u sets PYTHONUNBUFFERED for the processes started from here and makes this process's
// standard output and error write each line through at once.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::cli {

namespace py = pybind11;

// Adds Launcher, a kind of ProcessSupervisor.
void add_launcher(py::module_& m, py::handle supervisor);

// The file starts as a Python program: no NUL byte in its first block, and a "#!" line (if any)
// that names python (or the sh trampoline that installers write for long interpreter paths).
bool is_python_source(py::handle path);

}  // namespace tolcore::cli
