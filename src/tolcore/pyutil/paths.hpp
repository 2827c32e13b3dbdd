// Path values without pathlib on the way: the engine's start keeps its paths as text (pathlib
// and what it imports cost every process more than the rest of the start), reads them with the
// rules pathlib reads them by on this system, and makes `pathlib.Path` values where Python code
// receives them.
//
// `path_property` is the attribute through which an engine object gives a path to Python: it
// keeps what it is given, text or a Path, in the instance's dictionary under its own name, and
// makes text a Path on its first read, so every reader sees a Path and the start that only
// stores the text never imports pathlib. `stored_path` reads the kept value as text without
// making one.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

namespace tolcore::pyutil {

namespace py = pybind11;

// The text of a path argument (str or path-like): os.fsdecode(os.fspath(path)). As a C++
// string it is UTF-8, which a text with lone surrogates has not: the py::str forms below take any
// path the file system can name.
std::string path_text(py::handle path);
py::str path_str(py::handle path);

// pathlib.Path(text).
py::object make_path(py::handle text);
py::object make_path(const std::string& text);

// Whether `value` is a pathlib path; false without a look when pathlib was never imported.
bool is_path(py::handle value);

// PurePosixPath(path).parts: the root ("/", or "//" for exactly two leading separators) and
// each component but the empty ones and ".".
py::list path_parts(py::handle path);

// str(PurePosixPath(path)): the parts joined, "." for none.
py::str normal_path(py::handle path);

// PurePosixPath(path).name and .suffix: the last part ("" for none, or a root), and its suffix
// from its last dot, unless that dot begins or ends the name.
py::str path_name(py::handle path);
py::str path_suffix(py::handle path);

// str(Path(path).absolute()): a relative path joined to the working folder, not resolved.
py::str absolute_path(py::handle path);

// The property described above, for the attribute `attribute`.
py::object path_property(const char* attribute);

// The text of what `owner`'s path property `attribute` keeps (a Path's text when it was read).
py::str stored_path(py::handle owner, const char* attribute);

}  // namespace tolcore::pyutil
