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

py::str text_of(const std::u32string& text, long from, long to) {
    PyObject* made = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text.data() + from, to - from);
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(made);
}

// The lines of a text as the syntax tree splits them: where each starts, where its text ends
// (before its line end), and that text.
struct TextLines {
    std::vector<long> starts;
    std::vector<long> ends;
    py::list texts;
};

TextLines lines_of(const std::u32string& text) {
    TextLines lines;
    long start = 0, size = static_cast<long>(text.size());
    auto add = [&](long stop) {
        lines.starts.push_back(start);
        lines.ends.push_back(stop);
        lines.texts.append(text_of(text, start, stop));
    };
    for (long i = 0; i < size; ++i) {
        if (text[i] == U'\n') {
            add(i > start && text[i - 1] == U'\r' ? i - 1 : i);
            start = i + 1;
        } else if (text[i] == U'\r' && (i + 1 >= size || text[i + 1] != U'\n')) {
            add(i);
            start = i + 1;
        }
    }
    add(size);
    return lines;
}

// Maps `line` (whose text starts at `offset`) inside a run of lines that the two versions do not
// share, old_text[old_from, old_to) against new_text[new_from, new_to), whose new lines start at
// `new_line`: the two runs are matched character by character.
long map_in_run(const BlockBody& old_span, const std::u32string& old_text,
                const std::u32string& new_text, long old_from, long old_to, long new_from,
                long new_to, long new_line, long line, long offset, bool first_line) {
    py::object matcher = pyutil::import_module("difflib").attr("SequenceMatcher")(
        py::cpp_function(&is_newline, py::arg("character")), text_of(old_text, old_from, old_to),
        text_of(new_text, new_from, new_to));
    py::list operations = matcher.attr("get_opcodes")();
    long counter = new_line;
    for (py::handle op : operations) {
        auto t = py::reinterpret_borrow<py::tuple>(op);
        std::string tag = t[0].cast<std::string>();
        long i1 = old_from + t[1].cast<long>(), i2 = old_from + t[2].cast<long>();
        long j1 = new_from + t[3].cast<long>(), j2 = new_from + t[4].cast<long>();
        std::vector<long> lines = old_span.lines_in_char_range(i1, i2);
        if (std::find(lines.begin(), lines.end(), line) != lines.end()) {
            if (tag == "equal")
                counter += breaks(old_text, i1, offset);
            else if (tag == "replace")
                counter += breaks(new_text, j1, j2);
            return counter;
        }
        if (tag != "delete") counter += breaks(new_text, j1, j2);
    }
    // An empty first line has its midpoint where the run starts, and no operation holds it.
    return first_line ? new_line : counter;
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

    const std::u32string old_text = code_points(old_span.body_source) + U"\n";
    const std::u32string new_text = code_points(new_span.body_source) + U"\n";
    const long offset = start_of_line(old_text, line - old_span.body_start_line);
    const TextLines old_lines = lines_of(code_points(old_span.body_source));
    const TextLines new_lines = lines_of(code_points(new_span.body_source));
    const long old_count = static_cast<long>(old_lines.starts.size());
    const long new_count = static_cast<long>(new_lines.starts.size());
    const long last_line = new_span.body_start_line + new_count - 1;
    const long index = line - old_span.body_start_line;
    if (index >= old_count) return last_line;

    // Lines first, then characters within the lines that changed: matched character by
    // character over a whole module, the matcher's heuristic for long sequences counts the
    // common characters as junk and pairs lines that have nothing in common, and takes seconds.
    py::object matcher = pyutil::import_module("difflib").attr("SequenceMatcher")(
        py::none(), old_lines.texts, new_lines.texts, py::arg("autojunk") = false);
    py::list operations = matcher.attr("get_opcodes")();
    for (py::handle op : operations) {
        auto t = py::reinterpret_borrow<py::tuple>(op);
        long i1 = t[1].cast<long>(), i2 = t[2].cast<long>();
        long j1 = t[3].cast<long>(), j2 = t[4].cast<long>();
        if (index < i1 || index >= i2) continue;
        long new_line = new_span.body_start_line + j1;
        if (t[0].cast<std::string>() == "equal") return new_line + (index - i1);
        // The runs without the line end of their last lines, which both versions share.
        long new_from =
            j1 < new_count ? new_lines.starts[size_t(j1)] : static_cast<long>(new_text.size()) - 1;
        long new_to = j2 > j1 ? new_lines.ends[size_t(j2 - 1)] : new_from;
        long mapped = map_in_run(old_span, old_text, new_text, old_lines.starts[size_t(i1)],
                                 old_lines.ends[size_t(i2 - 1)], new_from, new_to, new_line, line,
                                 offset, index == i1);
        return std::min(mapped, last_line);
    }
    return last_line;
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
