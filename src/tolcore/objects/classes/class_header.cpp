#include "tolcore/objects/classes/class_header.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/dicts.hpp"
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

// The decorators of those lines as syntax nodes; none when they do not parse.
std::optional<py::list> decorator_nodes(const std::string& lines) {
    py::object ast = pyutil::import_module("ast");
    py::object tree;
    try {
        py::object dedented = pyutil::import_module("textwrap").attr("dedent")(lines);
        tree = ast.attr("parse")(py::str(dedented) + py::str("\nclass _:\n    pass\n"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_SyntaxError) && !e.matches(PyExc_ValueError)) throw;
        return std::nullopt;
    }
    return py::list(tree.attr("body")[py::int_(0)].attr("decorator_list"));
}

// The decorators of those lines, each as the syntax tree's dump (no positions); none when they
// do not parse.
std::optional<std::vector<std::string>> decorators_of(const std::string& lines) {
    std::optional<py::list> nodes = decorator_nodes(lines);
    if (!nodes) return std::nullopt;
    py::object dump = pyutil::import_module("ast").attr("dump");
    std::vector<std::string> decorators;
    for (py::handle decorator : *nodes)
        decorators.push_back(py::cast<std::string>(dump(decorator)));
    return decorators;
}

// Whether a decorator node is `<abstract class>.register`, the abstract class read from `names`
// (a module's namespace) through a name and attributes (`Shape`, `shapes.Shape`), statically:
// ABCMeta's `register` returns the class it registers.
bool abstract_registration(py::handle decorator, py::handle names) {
    py::object abc = pyutil::loaded_module("abc");
    if (!abc) return false;
    py::object ast = pyutil::import_module("ast");
    py::object attribute = ast.attr("Attribute");
    if (!py::isinstance(decorator, attribute) ||
        py::cast<std::string>(decorator.attr("attr")) != "register")
        return false;
    std::vector<py::object> chain;
    py::object at = decorator.attr("value");
    while (py::isinstance(at, attribute)) {
        chain.push_back(at.attr("attr"));
        at = at.attr("value");
    }
    if (!py::isinstance(at, ast.attr("Name"))) return false;
    py::object value = pyutil::dict_entry(names, at.attr("id"));
    if (!value) return false;
    for (auto step = chain.rbegin(); step != chain.rend() && value; ++step)
        value = own_attribute(value, *step);
    if (!value) return false;
    return py::isinstance(value, abc.attr("ABCMeta"));
}

// The dumps of a statement's decorators other than the registrations with abstract classes,
// and those registrations apart; none when its decorator lines do not parse.
std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> split_registrations(
    py::handle symbol, py::handle names) {
    std::optional<py::list> nodes = decorator_nodes(decorator_lines(symbol).value_or(""));
    if (!nodes) return std::nullopt;
    py::object dump = pyutil::import_module("ast").attr("dump");
    std::pair<std::vector<std::string>, std::vector<std::string>> split;
    for (py::handle decorator : *nodes)
        (abstract_registration(decorator, names) ? split.second : split.first)
            .push_back(py::cast<std::string>(dump(decorator)));
    return split;
}

// The dumps of a statement's decorators other than `runtime_checkable`; none when its decorator
// lines do not parse.
std::optional<std::vector<std::string>> decorators_but_runtime_checkable(py::handle symbol) {
    std::optional<py::list> nodes = decorator_nodes(decorator_lines(symbol).value_or(""));
    if (!nodes) return std::nullopt;
    py::object ast = pyutil::import_module("ast");
    py::object dump = ast.attr("dump");
    std::vector<std::string> decorators;
    for (py::handle decorator : *nodes) {
        py::object name = py::isinstance(decorator, ast.attr("Name")) ? decorator.attr("id")
                          : py::isinstance(decorator, ast.attr("Attribute"))
                              ? decorator.attr("attr")
                              : py::object();
        if (name && py::cast<std::string>(name) == "runtime_checkable") continue;
        decorators.push_back(py::cast<std::string>(dump(decorator)));
    }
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

bool adds_abstract_registrations_only(py::handle old_symbol, py::handle new_symbol,
                                      py::handle names) {
    auto old_split = split_registrations(old_symbol, names);
    auto new_split = split_registrations(new_symbol, names);
    if (!old_split || !new_split || old_split->first != new_split->first) return false;
    // The interpreter cannot take a registration back: each of the old ones stays.
    return std::ranges::all_of(old_split->second, [&](const std::string& registration) {
        return std::ranges::find(new_split->second, registration) != new_split->second.end();
    });
}

bool differs_in_runtime_checkable_only(py::handle old_symbol, py::handle new_symbol) {
    auto old_ones = decorators_but_runtime_checkable(old_symbol);
    auto new_ones = decorators_but_runtime_checkable(new_symbol);
    return old_ones && new_ones && *old_ones == *new_ones;
}

bool has_class_decorators(py::handle symbol) {
    std::optional<std::string> lines = decorator_lines(symbol);
    return lines && !sm::strip(*lines).empty();
}

bool same_class_keywords(py::handle old_symbol, py::handle new_symbol) {
    return same_syntax(header_of(old_symbol), header_of(new_symbol), keywords_of);
}

}  // namespace tolcore::objects
