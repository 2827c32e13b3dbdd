#include "tolcore/source_index/line_mapping.hpp"

#include <algorithm>
#include <string>

#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/source_index/source_index_package.hpp"

namespace tolcore::source_index {

namespace {

std::u32string code_points(const py::str& text) {
    Py_UCS4* buffer = PyUnicode_AsUCS4Copy(text.ptr());
    if (!buffer) throw py::error_already_set();
    std::u32string out(buffer, buffer + PyUnicode_GetLength(text.ptr()));
    PyMem_Free(buffer);
    return out;
}

// Line breaks in text[from:to] as the syntax tree counts them: "\n", "\r\n" and a lone "\r"
// (a "\r\n" split by the range counts where its "\n" lies).
long breaks(const std::u32string& text, long from, long to) {
    long n = 0;
    from = std::max(from, 0L);
    to = std::min<long>(to, static_cast<long>(text.size()));
    for (long i = from; i < to; ++i) {
        if (text[i] == U'\n')
            ++n;
        else if (text[i] == U'\r' &&
                 (i + 1 >= static_cast<long>(text.size()) || text[i + 1] != U'\n'))
            ++n;
    }
    return n;
}

// Offset at which the `count`-th line of `text` starts (lines end at the syntax tree's breaks).
long start_of_line(const std::u32string& text, long count) {
    long i = 0;
    for (; count > 0 && i < static_cast<long>(text.size()); ++i) {
        if (text[i] == U'\n' ||
            (text[i] == U'\r' && (i + 1 >= static_cast<long>(text.size()) || text[i + 1] != U'\n')))
            --count;
    }
    return i;
}

bool is_newline(py::str character) {
    std::string c = character;
    return c == "\n" || c == "\r";
}

}  // namespace

BlockBody block_body_of(py::handle span) {
    BlockBody body;
    body.body_start_line = span.attr("body_start_line").cast<long>();
    body.body_source = py::str(span.attr("body_source"));
    py::object ranges = span.attr("lines_in_char_range");
    body.lines_in_char_range = [ranges](long start, long end) {
        std::vector<long> lines;
        for (py::handle line : ranges(start, end)) lines.push_back(line.cast<long>());
        return lines;
    };
    return body;
}

long map_line(const BlockBody& old_span, const BlockBody& new_span, long line) {
    // A header line stands before every body line: it maps to where the new body starts.
    if (line < old_span.body_start_line) return new_span.body_start_line;

    py::object matcher = pyutil::import_module("difflib").attr("SequenceMatcher")(
        py::cpp_function(&is_newline, py::arg("character")), old_span.body_source,
        new_span.body_source);
    py::list operations = matcher.attr("get_opcodes")();

    const std::u32string old_text = code_points(old_span.body_source) + U"\n";
    const std::u32string new_text = code_points(new_span.body_source) + U"\n";
    const long offset = start_of_line(old_text, line - old_span.body_start_line);

    long counter = new_span.body_start_line;
    bool held = false;
    for (py::handle op : operations) {
        auto t = py::reinterpret_borrow<py::tuple>(op);
        std::string tag = t[0].cast<std::string>();
        long i1 = t[1].cast<long>(), i2 = t[2].cast<long>();
        long j1 = t[3].cast<long>(), j2 = t[4].cast<long>();
        std::vector<long> lines = old_span.lines_in_char_range(i1, i2);
        if (std::find(lines.begin(), lines.end(), line) != lines.end()) {
            if (tag == "equal")
                counter += breaks(old_text, i1, offset);
            else if (tag == "replace")
                counter += breaks(new_text, j1, j2);
            held = true;
            break;
        }
        if (tag != "delete") counter += breaks(new_text, j1, j2);
    }
    // An empty first body line has its midpoint at offset 0 and no operation holds it.
    if (!held && line == old_span.body_start_line) return new_span.body_start_line;
    return counter;
}

long map_line(py::handle old_span, py::handle new_span, long line) {
    return map_line(block_body_of(old_span), block_body_of(new_span), line);
}

namespace {

void body(py::module_& m) {
    m.def("map_line", py::overload_cast<py::handle, py::handle, long>(&map_line), py::arg("old"),
          py::arg("new"), py::arg("line"),
          "Maps a line of the old version of a block to its line in the new version.");
    py::list all;
    all.append("map_line");
    m.attr("__all__") = all;
}

}  // namespace

py::module_ line_mapping_module() {
    source_index_module();
    return pyutil::submodule("source_index.line_mapping", &body);
}

}  // namespace tolcore::source_index
