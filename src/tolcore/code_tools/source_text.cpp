/*
 * Re-indents Python source, follows triple-quoted strings from line to line, and offers both to
 * Python as a submodule. The indenting functions make one pass: they ask PassState whether a line
 * begins inside a string, write it with or without the prefix, and only then feed it to the state.
 * PassState keeps one tracker for each kind of triple quote. The Python class StringScanState
 * holds a tracker's flags as attributes and runs the same C++ tracker over each line it is given.
 */
#include "tolcore/code_tools/source_text.hpp"

#include "tolcore/code_tools/multiline_strings.hpp"
#include "tolcore/code_tools/text.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/utils/package.hpp"

namespace tolcore::code_tools {

namespace {

constexpr std::string_view kTripleSingle = "'''";
constexpr std::string_view kTripleDouble = "\"\"\"";

// The two trackers of one pass, in the order they are fed.
struct PassState {
    TripleQuoteTracker single{std::string(kTripleSingle)};
    TripleQuoteTracker dual{std::string(kTripleDouble)};

    // Looks at in_string alone. Lines within a string that began its own line, such as a
    // docstring, are therefore not "inside" and still take the prefix, so they move with the code
    // around them.
    bool inside() const { return single.in_string || dual.in_string; }
    void feed(std::string_view line) {
        single.feed(line);
        dual.feed(line);
    }
};

// Builds the dataclass on the Python side. With init false, depth is no constructor argument: a
// counter is made from opener and closer and starts at 0.
py::object make_bracket_counter(py::module_& m) {
    auto builtins = pyutil::import_module("builtins");
    py::dict no_init;
    no_init["default"] = 0;
    no_init["init"] = false;
    return pyutil::ClassBuilder(m, "BracketCounter")
        .doc("Nesting depth of one pair of bracket characters.")
        .field("opener", builtins.attr("str"))
        .field("closer", builtins.attr("str"))
        .field("depth", builtins.attr("int"), pyutil::dataclass_field(py::kwargs(no_init)))
        .def(
            "advance",
            [](py::object self, py::object token) {
                // The opener is tested first, so with equal opener and closer the depth only
                // grows. There is no floor: a closer that comes first takes the depth to -1, and
                // balanced is then false until an opener brings it back to 0.
                if (token.equal(self.attr("opener")))
                    self.attr("depth") = py::object(self.attr("depth")) + py::int_(1);
                else if (token.equal(self.attr("closer")))
                    self.attr("depth") = py::object(self.attr("depth")) - py::int_(1);
            },
            py::arg("char"))
        .def_property(
            "balanced",
            [](py::object self) { return py::bool_(py::int_(0).equal(self.attr("depth"))); })
        // Counters of one bracket pair hash alike, whatever their depth.
        .def("__hash__",
             [](py::object self) {
                 // The depth stays out of the hash because advance changes it, and an object kept
                 // in a set or as a dictionary key must keep its hash.
                 return py::hash(py::make_tuple(self.attr("opener"), self.attr("closer")));
             })
        .build_dataclass();
}

py::object make_string_scan_state(py::module_& m) {
    auto builtins = pyutil::import_module("builtins");
    auto flag = [] {
        py::dict kw;
        kw["default"] = false;
        kw["init"] = false;
        return pyutil::dataclass_field(py::kwargs(kw));
    };
    return pyutil::ClassBuilder(m, "StringScanState")
        .doc("Whether a string delimited by one kind of triple quote is open, line by line.")
        .field("delimiter", builtins.attr("str"))
        .field("in_string", builtins.attr("bool"), flag())
        .field("in_leading_string", builtins.attr("bool"), flag())
        .def(
            "feed",
            [](py::object self, py::object line) {
                // An empty delimiter is refused here, before the scan: text::rfind finds one at
                // the end of any line, so every line would seem to hold it.
                text::Utf8 delimiter(self.attr("delimiter"), "delimiter");
                if (delimiter.view().empty())
                    pyutil::raise(PyExc_ValueError, "delimiter must not be empty");
                // The state between calls lives in the Python attributes. Each call copies it into
                // a fresh tracker, so values that Python code has assigned to the flags take
                // effect at the next line.
                TripleQuoteTracker tracker{std::string(delimiter.view()),
                                           pyutil::truth(self.attr("in_string")),
                                           pyutil::truth(self.attr("in_leading_string"))};
                // A line that is not a str raises TypeError here, before either flag is written
                // back, so the object keeps its earlier state.
                tracker.feed(text::Utf8(line, "line").view());
                self.attr("in_string") = py::bool_(tracker.in_string);
                self.attr("in_leading_string") = py::bool_(tracker.in_leading_string);
            },
            py::arg("line"))
        .build_dataclass();
}

void body(py::module_& m) {
    // The two records come up on first use: the record machinery costs at start.
    pyutil::lazy_attributes(m, {{"BracketCounter", &make_bracket_counter},
                                {"StringScanState", &make_string_scan_state}});
    m.def(
        "leading_indent", [](py::object t) { return leading_indent(t); }, py::arg("text"),
        "The leading whitespace of the first line that holds anything but whitespace.");
    m.def(
        "indent_lines",
        [](py::object lines, py::object indent) { return indent_lines(lines, indent); },
        py::arg("lines"), py::arg("indent"),
        "Prefixes every line except those that begin inside a string opened within a line.");
    m.def(
        "indent_source", [](py::object t, py::object indent) { return indent_source(t, indent); },
        py::arg("text"), py::arg("indent"), "indent_lines over the lines of a text, joined.");
    m.def(
        "split_multiline_strings", [](py::object lines) { split_multiline_strings(lines); },
        py::arg("lines"),
        "Rewrites triple-quoted literals opened within a line into one-line pieces, in place.");
}

}  // namespace

py::module_ source_text_module() {
    utils::utils_package();
    return pyutil::submodule("utils.source_text", &body);
}

// Moves the state from the start of `line` to the start of the next one, so callers must feed
// every line once, in order. Starting from two false flags, it never leaves both set.
void TripleQuoteTracker::feed(std::string_view line) {
    const std::size_t last = text::rfind(line, delimiter);
    const bool holds = last != std::string_view::npos;
    // A single delimiter anywhere on the line ends a leading string, and the rest of that line is
    // not examined.
    if (in_leading_string) {
        if (holds) in_leading_string = false;
        return;
    }
    const std::string_view before = holds ? line.substr(0, last) : std::string_view();
    // Delimiters pair up from the left, so the last one changes the state only when an even number
    // stand before it. `x = '''a'''` has one before its last and changes nothing; `x = '''a` has
    // none and flips the state.
    bool opening = holds && text::count(before, delimiter) % 2 == 0;
    // The quote checks apply only outside a string. Within one, an apostrophe in the text, as in
    // `it's done"""`, must not keep the delimiter from closing it.
    if (!in_string) {
        // An odd count of either quote character means the delimiter is taken as part of a short
        // string: in `x = "'''"` one double quote precedes `'''`, so nothing opens.
        if (opening && (text::count(before, '"') % 2 == 1 || text::count(before, '\'') % 2 == 1))
            opening = false;
        if (opening && line.substr(text::leading_space(line)).starts_with(delimiter)) {
            in_leading_string = true;
            return;
        }
    }
    if (opening) in_string = !in_string;
}

py::str leading_indent(py::handle value) {
    text::Utf8 utf8(value, "text");
    for (std::string_view line : text::split_lines(utf8.view())) {
        const std::size_t indent = text::leading_space(line);
        // The line end counts as whitespace, so a blank line has indent equal to its size and is
        // passed over. For "\n    x = 1\n" the first line gives 1 of 1, the second 4 of 10, and
        // the result is four spaces.
        if (indent < line.size()) return text::to_str(line.substr(0, indent));
    }
    return py::str("");
}

py::list indent_lines(py::handle lines, py::handle indent) {
    if (!PyUnicode_Check(indent.ptr())) pyutil::raise(PyExc_TypeError, "indent must be a str");
    py::list out;
    PassState state;
    for (py::handle line : py::reinterpret_borrow<py::iterable>(lines)) {
        text::Utf8 utf8(line, "every line");
        // Asked before the line is fed: the line that opens a string still gets the prefix, and
        // the line that closes it does not. Of `x = """a`, `b"""` and `y`, only the second stays
        // as it is.
        if (state.inside()) {
            out.append(line);
        } else {
            out.append(pyutil::require_new(PyUnicode_Concat(indent.ptr(), line.ptr())));
        }
        state.feed(utf8.view());
    }
    if (out.empty()) out.append(indent);
    return out;
}

py::str indent_source(py::handle value, py::handle indent_value) {
    text::Utf8 source(value, "text");
    text::Utf8 indent(indent_value, "indent");
    // These are views into `source`, which has to stay alive until the loop is done.
    const auto lines = text::split_lines(source.view());
    if (lines.empty()) return py::reinterpret_borrow<py::str>(indent_value);
    std::string out;
    // Room for a prefix on every line, the most that can be needed: 30 bytes in 3 lines with an
    // indent of 4 reserve 42.
    out.reserve(source.view().size() + lines.size() * indent.view().size());
    PassState state;
    for (std::string_view line : lines) {
        if (!state.inside()) out += indent.view();
        out += line;
        state.feed(line);
    }
    return text::to_str(out);
}

}  // namespace tolcore::code_tools
