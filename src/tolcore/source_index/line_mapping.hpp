// Maps a line of an old version of a block (function, class body, module body) to the same
// place in its new version, for restarting a frame with new code and for finding the statement
// that a running module body stands at. The two body texts are matched line by line with the
// interpreter's difflib.SequenceMatcher, and the lines that differ character by character.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <vector>

namespace tolcore::source_index {

namespace py = pybind11;

// What the mapping reads of a block span.
struct BlockBody {
    long body_start_line = 1;
    py::str body_source;
    // The body lines whose character range has its midpoint in (start, end]; read of the old
    // span only.
    std::function<std::vector<long>(long start, long end)> lines_in_char_range;
};

// The members of a span object, read through its attributes `body_start_line`, `body_source`
// and `lines_in_char_range`.
BlockBody block_body_of(py::handle span);

long map_line(const BlockBody& old_span, const BlockBody& new_span, long line);
long map_line(py::handle old_span, py::handle new_span, long line);

// tolvane.tolcore.source_index.line_mapping: `map_line`.
py::module_ line_mapping_module();

}  // namespace tolcore::source_index
