// The saves that failed at an import of a module that did not exist yet, or whose file did not
// compile: the rollback held the failing file back at its old code, and a fresh run would import
// that module once its file is there or compiles. So the held file waits for it: when the
// module's file is created (the file the import system now finds for its name), or the file that
// did not compile is written again, the held file is applied again, as saving it again would.
// Held by the engine as its field `awaited_imports`; read and written on the merge thread only.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::core {

namespace py = pybind11;

// Notes what `failing`, a file whose update raised `error` and was rolled back, waits for: the
// module a ModuleNotFoundError names, the submodule that a from-import of a package did not find
// (`from . import extra`), or the other file whose SyntaxError it is. Any other error
// leaves it waiting for nothing (a note of an earlier failure of the file goes).
void note_failed_import(py::handle engine, py::handle failing, py::handle error);

// The held files that wait for `path`, a file just created or written, in the order their
// failures came; each leaves the notes. Notes of files that no longer are held go too.
py::list files_awaiting(py::handle engine, py::handle path);

// Whether `file` is still held back at its old code: an apply of another held file, which
// catches the held files up, may have applied it.
bool still_held(py::handle engine, py::handle file);

}  // namespace tolcore::core
