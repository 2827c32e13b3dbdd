#include "tolcore/objects/classes/class_header.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolcore/objects/base/services.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/source_model/spans.hpp"
#include "tolcore/source_model/symbols.hpp"

namespace tolcore::objects {

namespace {

namespace sm = source_model;

// The statement's span when it is a span of that kind; null for another or for a symbol of the
// Python surface.
template <class Span>
const Span* span_of(py::handle symbol) {
    const sm::Symbol* native = native_symbol(symbol);
    return native ? dynamic_cast<const Span*>(native->span.get()) : nullptr;
}

// The header lines of a class statement (its own indentation left out), as its span has them.
std::optional<std::string_view> header_of(py::handle symbol) {
    const auto* span = span_of<sm::BlockSpan>(symbol);
    if (!span) return std::nullopt;
    return sm::strip(span->header_source());
}

// The keyword arguments of a header, each as the syntax tree's dump (no positions); none when
// the header does not parse. The header of a one-line statement holds its body as well.
std::optional<std::vector<std::string>> keywords_of(std::string_view header) {
    py::object ast = pyutil::import_module("ast");
    for (const char* body : {"\n    pass\n", "\n"}) {
        py::object tree;
        try {
            tree = ast.attr("parse")(std::string(header) + body);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_SyntaxError) && !e.matches(PyExc_ValueError)) throw;
            continue;
        }
        std::vector<std::string> keywords;
        for (py::handle keyword : tree.attr("body")[py::int_(0)].attr("keywords"))
            keywords.push_back(py::cast<std::string>(ast.attr("dump")(keyword)));
        return keywords;
    }
    return std::nullopt;
}

// The decorator lines of a class statement, as its span has them; none when its span holds no
// decorator lines.
std::optional<std::string> decorator_lines(py::handle symbol) {
    const auto* span = span_of<sm::DecoratedSpan>(symbol);
    if (!span) return std::nullopt;
    return std::string(span->decorators());
}

// The decorators of those lines, each as the syntax tree's dump (no positions); none when they
// do not parse.
std::optional<std::vector<std::string>> decorators_of(const std::string& lines) {
    py::object ast = pyutil::import_module("ast");
    py::object tree;
    try {
        py::object dedented = pyutil::import_module("textwrap").attr("dedent")(lines);
        tree = ast.attr("parse")(py::str(dedented) + py::str("\nclass _:\n    pass\n"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_SyntaxError) && !e.matches(PyExc_ValueError)) throw;
        return std::nullopt;
    }
    std::vector<std::string> decorators;
    for (py::handle decorator : tree.attr("body")[py::int_(0)].attr("decorator_list"))
        decorators.push_back(py::cast<std::string>(ast.attr("dump")(decorator)));
    return decorators;
}

// Two texts read from two statements say the same when they are the same text, or parse to the
// same syntax; a text that cannot be read or parsed counts as the same.
template <typename Text, typename Parse>
bool same_syntax(const std::optional<Text>& old_text, const std::optional<Text>& new_text,
                 Parse parse) {
    if (!old_text || !new_text || *old_text == *new_text) return true;
    auto old_parsed = parse(*old_text);
    auto new_parsed = parse(*new_text);
    return !old_parsed || !new_parsed || *old_parsed == *new_parsed;
}

}  // namespace

bool same_class_decorators(py::handle old_symbol, py::handle new_symbol) {
    return same_syntax(decorator_lines(old_symbol), decorator_lines(new_symbol), decorators_of);
}

bool has_class_decorators(py::handle symbol) {
    std::optional<std::string> lines = decorator_lines(symbol);
    return lines && !sm::strip(*lines).empty();
}

bool same_class_keywords(py::handle old_symbol, py::handle new_symbol) {
    return same_syntax(header_of(old_symbol), header_of(new_symbol), keywords_of);
}

}  // namespace tolcore::objects
