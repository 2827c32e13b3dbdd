// The modules that a rollback held back at their old code, caught up by a later apply: the
// order in which a burst of them all would apply (a module after the modules of the set that
// it imports, as a fresh run loads them), and whether a saved file needs a held change (its
// text uses a top-level name that only the held file's text binds: the running module lacks
// it), which ties the saved file to that change.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace tolcore::core {

namespace py = pybind11;

// One file of a catch-up: the modules loaded from it, whether it is the saved file, and
// whether the saved text needs its held change (uses a name that only that change brings).
struct CatchUpFile {
    py::object path;
    py::list modules;
    bool saved = false;
    bool needed = false;
};

// `files` reordered so that a file comes after the files of the list whose modules it imports
// (by the running modules' tables), and the saved file after the files it needs; otherwise,
// and within a cycle, in the given order.
std::vector<CatchUpFile> catch_up_order(std::vector<CatchUpFile> files);

// Whether the text of `saved_path` uses a top-level name that the text of the held module's
// file binds and the running module lacks. False when either text cannot be read or parsed.
bool needs_held_change(py::handle saved_path, py::handle held_module);

}  // namespace tolcore::core
