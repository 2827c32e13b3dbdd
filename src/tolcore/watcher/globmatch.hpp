// The glob matcher `watcher.globmatch`: whether a path matches any pattern of an ordered list.
// The package exports `glob_match` and `__version__`; its modules are `pathutils`,
// `translation` and `_version`.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::watcher::globmatch {

namespace py = pybind11;

// tolvane.tolcore.watcher.globmatch (package-like), with its three modules.
py::module_ globmatch_package();

// True as soon as the matcher of one glob, in order, matches the path; globs after it are
// neither compiled nor tried. Compilation errors propagate.
bool glob_match(py::handle path, py::handle globs, bool subentries_match = false);

// The path as matching sees it: os.fspath, then the platform's case rule.
py::object case_normalised(py::handle path);

}  // namespace tolcore::watcher::globmatch
