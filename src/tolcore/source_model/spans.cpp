/*
 * Keeps the line numbers of a stretch of source and cuts its texts from the shared file lines on
 * demand. A field not yet computed is an empty optional, and the accessors that need it raise
 * AttributeError. Equality and storage run through virtual chains: equals, state and from_state
 * call fields_equal, write_fields and read_fields, whose overrides start with their base's
 * version. The stored form leaves out the text, so from_state makes a span by its qualified name
 * over lines its caller supplies, then reads the fields in.
 */
#include "tolcore/source_model/spans.hpp"
#include "tolcore/pyutil/imports.hpp"

#include <pybind11/stl.h>

#include <cmath>
#include <functional>
#include <typeinfo>
#include <unordered_map>

namespace tolcore::source_model {

// AttributeError in Python's own wording makes an unset field look absent, so hasattr gives False
// and getattr returns its default.
void throw_missing(const char* type, const char* field) {
    throw py::attribute_error(std::string("'") + type + "' object has no attribute '" + field +
                              "'");
}

long SourceSpan::start() const {
    if (!start_line) throw_missing(qualname(), "start_line");
    return *start_line;
}

bool SourceSpan::equals(const SourceSpan& other) const {
    // This exact type check must stay first: the fields_equal overrides cast other to their own
    // class without checking. It also makes spans of a base and a derived class unequal.
    if (typeid(*this) != typeid(other)) return false;
    if (!file_lines->equals(*other.file_lines)) return false;
    return fields_equal(other);
}

bool SourceSpan::fields_equal(const SourceSpan& other) const {
    return start_line == other.start_line;
}

py::dict SourceSpan::state() const {
    py::dict result;
    // The read_fields methods do not look at this entry; the lines come to from_state as an
    // argument.
    result["file_lines"] = py::list();
    write_fields(result);
    return result;
}

void SourceSpan::write_fields(py::dict& state) const {
    // An unset field is left out, not stored as None, so after loading it is unset again.
    if (start_line) state["start_line"] = *start_line;
}

void SourceSpan::read_fields(py::dict state) {
    if (state.contains("start_line")) start_line = state["start_line"].cast<long>();
}

namespace {

template <typename T>
std::shared_ptr<SourceSpan> new_span(std::shared_ptr<FileLines> lines) {
    return std::make_shared<T>(std::move(lines));
}

using SpanFactory = std::shared_ptr<SourceSpan> (*)(std::shared_ptr<FileLines>);

}  // namespace

namespace {

SpanFactory span_factory(std::string_view qualname) {
    // The keys must match each class's qualname() for a stored span to be made again as the same
    // class; a new span class needs its entry here. They are views of string literals, which
    // outlive the map.
    static const std::unordered_map<std::string_view, SpanFactory> factories = {
        {"SourceSpan", &new_span<SourceSpan>},
        {"BaseAstNode.SpanType", &new_span<NodeSpan>},
        {"BlockNode.SpanType", &new_span<BlockSpan>},
        {"DecoratedNode.SpanType", &new_span<DecoratedSpan>},
        {"FunctionNode.SpanType", &new_span<FunctionSpan>},
        {"ClassNode.SpanType", &new_span<ClassSpan>},
        {"LambdaNode.SpanType", &new_span<LambdaSpan>},
        {"ModuleNode.SpanType", &new_span<ModuleSpan>},
    };
    auto it = factories.find(qualname);
    return it == factories.end() ? nullptr : it->second;
}

}  // namespace

bool SourceSpan::has_type(std::string_view qualname) {
    return span_factory(qualname) != nullptr;
}

std::shared_ptr<SourceSpan> SourceSpan::make(std::string_view qualname,
                                             std::shared_ptr<FileLines> lines) {
    SpanFactory factory = span_factory(qualname);
    if (!factory) throw py::value_error("unknown span type " + std::string(qualname));
    return factory(std::move(lines));
}

std::shared_ptr<SourceSpan> SourceSpan::from_state(const std::string& qualname, py::handle state,
                                                   std::shared_ptr<FileLines> lines) {
    auto span = make(qualname, std::move(lines));
    // The reinterpret_borrow below checks nothing, so the dict check has to come before it.
    if (!PyDict_Check(state.ptr())) throw py::type_error("span state must be a dict");
    span->read_fields(py::reinterpret_borrow<py::dict>(state));
    return span;
}

// ---------------------------------------------------------------------------------------------

long BlockSpan::body_start() const {
    if (!body_start_line) throw_missing(qualname(), "body_start_line");
    return *body_start_line;
}
long BlockSpan::def() const {
    if (!def_line) throw_missing(qualname(), "def_line");
    return *def_line;
}
long BlockSpan::end() const {
    if (!end_line) throw_missing(qualname(), "end_line");
    return *end_line;
}

std::string_view BlockSpan::body_text() const {
    return file_lines->join(body_start() - 1, end());
}

std::pair<long, long> BlockSpan::header_range() const {
    if (one_line) {
        long index = def() - 1;
        if (index < 0 || size_t(index) >= file_lines->size())
            throw py::index_error("list index out of range");
        return {index, index + 1};
    }
    return {def() - 1, body_start() - 1};
}

std::string_view BlockSpan::header_source() const {
    auto [first, last] = header_range();
    return rstrip(file_lines->join(first, last));
}

std::string BlockSpan::full_source() const {
    return std::string(rstrip(file_lines->join(start() - 1, end())));
}

void BlockSpan::build_line_offsets() {
    // Lines outside the file are cut off. If none remain, line_offsets is still set, to an empty
    // table, so reading it does not raise.
    long first = std::max(body_start(), 1L), last = std::min(end(), long(file_lines->size()));
    LineOffsets offsets;
    offsets.first_line = first;
    offsets.ends.reserve(size_t(std::max(0L, last - first + 1)));
    uint32_t offset = 0;
    for (long line = first; line <= last; ++line) {
        offset += file_lines->code_points(size_t(line - 1));
        offsets.ends.push_back(offset);
    }
    line_offsets = std::move(offsets);
}

std::vector<long> BlockSpan::lines_in_char_range(long start, long end) const {
    if (!line_offsets) throw_missing(qualname(), "line_offsets");
    std::vector<long> result;
    for (size_t i = 0; i < line_offsets->size(); ++i) {
        LineOffset entry = line_offsets->at(i);
        // A line belongs to the range if its midpoint does, so a line touched just at its edge is
        // left out. The ranges [0, 4) and [4, 10) have midpoints 2 and 7, and asking for 0 to 6
        // returns the first line alone.
        long mid = long(std::floor(double(entry.end + entry.start) / 2.0));
        // Open at start and closed at end, so of two adjoining ranges one gets the line whose
        // midpoint is their common bound.
        if (start < mid && mid <= end) result.push_back(entry.line);
    }
    return result;
}

bool BlockSpan::fields_equal(const SourceSpan& other) const {
    const auto& o = static_cast<const BlockSpan&>(other);
    return SourceSpan::fields_equal(other) && body_start_line == o.body_start_line &&
           def_line == o.def_line && line_offsets == o.line_offsets && end_line == o.end_line &&
           header_key == o.header_key && body_key == o.body_key && one_line == o.one_line;
}

void BlockSpan::write_fields(py::dict& state) const {
    SourceSpan::write_fields(state);
    if (body_start_line) state["body_start_line"] = *body_start_line;
    if (def_line) state["def_line"] = *def_line;
    if (line_offsets) {
        py::dict offsets;
        // The entries go in by ascending line; read_fields walks the dict in its stored order and
        // rejects any other.
        for (size_t i = 0; i < line_offsets->size(); ++i) {
            LineOffset e = line_offsets->at(i);
            offsets[py::make_tuple(e.start, e.end)] = e.line;
        }
        state["line_offsets"] = offsets;
    }
    if (end_line) state["end_line"] = *end_line;
    if (header_key) state["header_key"] = *header_key;
    if (body_key) state["body_key"] = *body_key;
    state["one_line"] = one_line;
}

void BlockSpan::read_fields(py::dict state) {
    SourceSpan::read_fields(state);
    if (state.contains("body_start_line")) body_start_line = state["body_start_line"].cast<long>();
    if (state.contains("def_line")) def_line = state["def_line"].cast<long>();
    if (state.contains("line_offsets")) {
        LineOffsets offsets;
        for (auto item : state["line_offsets"].cast<py::dict>()) {
            auto key = item.first.cast<py::tuple>();
            long start = key[0].cast<long>(), stop = key[1].cast<long>();
            long line = item.second.cast<long>();
            // The first entry fixes first_line and must start at 0. Each later one must start
            // where the previous stopped and be one line further: after (0, 4): 3, the entry (4,
            // 10): 4 passes and (5, 10): 4 raises.
            if (offsets.ends.empty()) offsets.first_line = line;
            long expected = offsets.ends.empty() ? 0 : long(offsets.ends.back());
            if (key.size() != 2 || start != expected || stop < start ||
                line != offsets.first_line + long(offsets.ends.size()))
                throw py::value_error("line offsets must cover consecutive lines");
            offsets.ends.push_back(uint32_t(stop));
        }
        // Assigned after the loop, so a rejected table leaves line_offsets untouched.
        line_offsets = std::move(offsets);
    }
    if (state.contains("end_line")) end_line = state["end_line"].cast<long>();
    if (state.contains("header_key")) header_key = state["header_key"].cast<std::string>();
    if (state.contains("body_key")) body_key = state["body_key"].cast<std::string>();
    if (state.contains("one_line")) one_line = state["one_line"].cast<bool>();
}

// ---------------------------------------------------------------------------------------------

std::pair<long, long> DecoratedSpan::decorator_range() const {
    // An empty file has no decorator lines, and this answer comes before start() and def() could
    // raise for unset fields.
    if (file_lines->size() == 0) return {0, 0};
    return {start() - 1, def() - 1};
}

std::string_view DecoratedSpan::decorators() const {
    auto [first, last] = decorator_range();
    return rstrip(file_lines->join(first, last));
}

bool FunctionSpan::fields_equal(const SourceSpan& other) const {
    const auto& o = static_cast<const FunctionSpan&>(other);
    return BlockSpan::fields_equal(other) && args == o.args && kwargs == o.kwargs &&
           kwarg_name == o.kwarg_name;
}

void FunctionSpan::write_fields(py::dict& state) const {
    BlockSpan::write_fields(state);
    state["args"] = py::cast(args);
    state["kwargs"] = py::cast(kwargs);
    // Written as None when there is no name; read_fields takes None and a missing key alike as
    // unset.
    state["kwarg_name"] = kwarg_name ? py::object(py::str(*kwarg_name)) : py::object(py::none());
}

void FunctionSpan::read_fields(py::dict state) {
    BlockSpan::read_fields(state);
    if (state.contains("args")) args = state["args"].cast<std::vector<std::string>>();
    if (state.contains("kwargs")) kwargs = state["kwargs"].cast<std::vector<std::string>>();
    if (state.contains("kwarg_name") && !state["kwarg_name"].is_none())
        kwarg_name = state["kwarg_name"].cast<std::string>();
}

// ---------------------------------------------------------------------------------------------

std::string LambdaSpan::full_source() const {
    // The error names the property that was asked for, not the field behind it.
    if (!end_line) throw_missing(qualname(), "full_source");
    return std::string(rstrip(file_lines->join(start() - 1, *end_line)));
}

std::string LambdaSpan::body_source() const {
    if (!body_position) throw_missing(qualname(), "body_source");
    auto [l1, c1, l2, c2] = *body_position;
    // A position outside the lines gives an empty text, not an error. A negative l2 ends here too,
    // since as size_t it exceeds the number of lines.
    if (l1 < 1 || size_t(l2) > file_lines->size() || l1 > l2) return {};
    std::string text;
    for (long l = l1; l <= l2; ++l) {
        std::string_view line = file_lines->line(size_t(l - 1));
        size_t from = l == l1 ? std::min(size_t(c1), line.size()) : 0;
        size_t to = l == l2 ? std::min(size_t(c2), line.size()) : line.size();
        // The test also keeps to - from from wrapping around when the columns are reversed.
        if (to > from) text.append(line.substr(from, to - from));
    }
    return std::string(strip(text));
}

bool LambdaSpan::fields_equal(const SourceSpan& other) const {
    const auto& o = static_cast<const LambdaSpan&>(other);
    return SourceSpan::fields_equal(other) && end_line == o.end_line &&
           body_position == o.body_position;
}

void LambdaSpan::write_fields(py::dict& state) const {
    SourceSpan::write_fields(state);
    if (end_line) state["end_line"] = *end_line;
    if (body_position) {
        auto [a, b, c, d] = *body_position;
        state["body_position"] = py::make_tuple(a, b, c, d);
    }
}

void LambdaSpan::read_fields(py::dict state) {
    SourceSpan::read_fields(state);
    if (state.contains("end_line")) end_line = state["end_line"].cast<long>();
    if (state.contains("body_position")) {
        auto t = state["body_position"].cast<py::tuple>();
        if (t.size() != 4) throw py::value_error("bad body position");
        body_position = {t[0].cast<long>(), t[1].cast<long>(), t[2].cast<long>(),
                         t[3].cast<long>()};
    }
}

namespace {

// Whether some line starts with neither a blank, a tab nor its line end: then no margin is
// common to the lines.
bool has_line_at_margin(const std::string& text) {
    for (size_t start = 0; start < text.size();) {
        char first = text[start];
        if (first != ' ' && first != '\t' && first != '\n') return true;
        size_t end = text.find('\n', start);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::string ModuleSpan::full_source() const {
    // The whole file, dedented by the margin common to all lines, as textwrap gives it. A file
    // with a line at the left margin has none, and is its text as it is: textwrap would still
    // blank its whitespace-only lines, also those inside a string, which the interpreter keeps.
    const std::string& text = file_lines->text();
    if (has_line_at_margin(text)) return text;
    // Unlike the block version, this neither strips the end nor needs line numbers. Lines indented
    // by four and eight blanks come out with none and four.
    return pyutil::import_module("textwrap").attr("dedent")(py::str(text)).cast<std::string>();
}

}  // namespace tolcore::source_model
