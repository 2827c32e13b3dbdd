// VarGroup._dump(path): writes the environment variables of the group's whole tree to a file,
// one NAME="value" line each, joined by "\n" (the form that shells and env-file readers take).
//
// The mapping is taken (so the tree is validated) and the text encoded before anything touches
// the file system, and the file is written atomically (pyutil/files.hpp): a failure never leaves
// an empty or truncated file, nor a temporary one, and the old file stays as it was. The file
// keeps the mode of the file it replaces; missing folders are made.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::settings::quillset {

namespace py = pybind11;

void group_dump(py::object self, py::object path);

}  // namespace tolcore::settings::quillset
