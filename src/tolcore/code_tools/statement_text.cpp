/*
 * Blanks the lines of unwanted statements while keeping every line end, so that the remaining code
 * keeps its line numbers. The syntax tree gives each statement a range of lines; a range is
 * emptied only after checks that no kept statement shares its lines and that no backslash joins it
 * to a line still standing. If a check fails the whole result is None, never a partly emptied
 * text.
 */
#include "tolcore/code_tools/statement_text.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "tolcore/code_tools/text.hpp"

namespace tolcore::code_tools {

namespace {

// Line numbers as the syntax tree gives them: counted from 1, with both ends included.
struct LineRange {
    long first;  // the first decorator's line for a decorated definition
    long last;
};

LineRange lines_of(py::handle statement) {
    long first = statement.attr("lineno").cast<long>();
    py::object decorators = py::getattr(statement, "decorator_list", py::none());
    if (!decorators.is_none() && py::len(decorators))
        first = std::min(first, decorators[py::int_(0)].attr("lineno").cast<long>());
    return {first, statement.attr("end_lineno").cast<long>()};
}

// The last comparison asks for a real line end: a backslash that ends the text has no next line to
// join.
bool continues_on_next_line(std::string_view line) {
    std::string_view content = text::without_line_end(line);
    return !content.empty() && content.back() == '\\' && content.size() != line.size();
}

}  // namespace

py::object text_of_statements(py::handle text, py::handle body, const std::vector<bool>& keep) {
    text::Utf8 utf8(text, "text");
    std::vector<std::string_view> lines = text::split_lines(utf8.view());
    std::vector<bool> emptied(lines.size(), false);
    std::vector<LineRange> ranges;
    for (py::handle statement : body) ranges.push_back(lines_of(statement));
    // Statements beyond the end of `keep` are left in place.
    for (size_t i = 0; i < ranges.size() && i < keep.size(); ++i) {
        if (keep[i]) continue;
        const LineRange& range = ranges[i];
        // Statements come in source order, so only the direct neighbours need checking for a
        // shared line.
        if (i > 0 && keep[i - 1] && ranges[i - 1].last >= range.first) return py::none();
        if (i + 1 < ranges.size() && keep[i + 1] && ranges[i + 1].first <= range.last)
            return py::none();
        // The line before may be joined to this one: `a = 1; \` followed by `b = 2`.
        size_t before = static_cast<size_t>(range.first) - 1;
        if (before > 0 && before <= lines.size() && !emptied[before - 1] &&
            continues_on_next_line(lines[before - 1]))
            return py::none();
        for (long line = range.first; line <= range.last; ++line)
            if (line >= 1 && static_cast<size_t>(line) <= lines.size())
                emptied[static_cast<size_t>(line) - 1] = true;
    }
    std::string out;
    out.reserve(utf8.view().size());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!emptied[i]) {
            out += lines[i];
            continue;
        }
        std::string_view line = lines[i];
        // Only the line end is copied: "b = 2\r\n" leaves "\r\n".
        out += line.substr(text::without_line_end(line).size());
    }
    return text::to_str(out);
}

}  // namespace tolcore::code_tools
