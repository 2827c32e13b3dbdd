// The path side of the glob matcher (`watcher.globmatch.pathutils`): the platform's separator
// characters and the split of a path or pattern into its parts.
//
// A path splits as the platform's path split does, from the right: a leading run of separators
// is a part of its own ("/a/b" gives "/", "a", "b"), a trailing separator gives an empty last
// part, runs of separators between names count as one, and the empty path is one empty part.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace tolcore::watcher::globmatch {

namespace py = pybind11;

// tolvane.tolcore.watcher.globmatch.pathutils
py::module_ pathutils_module();

// The separator characters: the path separator, then the alternative one where there is one.
const std::u32string& separators();

// The parts of a text, first to last.
std::vector<std::u32string> explode(const std::u32string& path);

// Code points of a str, and back.
std::u32string code_points(py::handle text);
py::str from_code_points(const std::u32string& text);

}  // namespace tolcore::watcher::globmatch
