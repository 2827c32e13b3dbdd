#include "tolcore/objects/classes/class_header.hpp"

#include "tolcore/objects/values/definitions.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

bool word_char(char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The index just past the string literal that opens at `at` (its prefix read already).
size_t past_string(std::string_view text, size_t at) {
    const char quote = text[at];
    const bool triple = text.substr(at, 3) == std::string(3, quote);
    size_t i = at + (triple ? 3 : 1);
    while (i < text.size()) {
        if (text[i] == '\\') {
            i += 2;
        } else if (triple ? text.substr(i, 3) == std::string(3, quote) : text[i] == quote) {
            return i + (triple ? 3 : 1);
        } else if (!triple && text[i] == '\n') {
            return i;
        } else {
            ++i;
        }
    }
    return text.size();
}

// The keyword arguments of a header, each as the syntax tree's dump (no positions); none when
// the header does not parse.
std::optional<std::vector<std::string>> keywords_of(std::string_view header) {
    std::string source(header);
    source += "\n    pass\n";
    py::object tree;
    try {
        tree = pyutil::import_module("ast").attr("parse")(source);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_SyntaxError) && !e.matches(PyExc_ValueError)) throw;
        return std::nullopt;
    }
    py::object dump = pyutil::import_module("ast").attr("dump");
    std::vector<std::string> keywords;
    for (py::handle keyword : tree.attr("body")[py::int_(0)].attr("keywords"))
        keywords.push_back(py::cast<std::string>(dump(keyword)));
    return keywords;
}

}  // namespace

std::optional<std::string_view> class_header(std::string_view text) {
    int depth = 0;
    std::optional<size_t> start;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '#') {
            size_t end = text.find('\n', i);
            i = end == std::string_view::npos ? text.size() : end;
        } else if (c == '\'' || c == '"') {
            i = past_string(text, i);
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth, ++i;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth, ++i;
        } else if (word_char(c)) {
            size_t end = i;
            while (end < text.size() && word_char(text[end])) ++end;
            if (!start && depth == 0 && text.substr(i, end - i) == "class") start = i;
            i = end;
        } else if (c == ':' && depth == 0 && start) {
            return text.substr(*start, i + 1 - *start);
        } else {
            ++i;
        }
    }
    return std::nullopt;
}

bool same_class_keywords(py::handle old_symbol, py::handle new_symbol) {
    std::string old_owned, new_owned;
    std::optional<std::string_view> old_text = definition_text_view(old_symbol, old_owned);
    std::optional<std::string_view> new_text = definition_text_view(new_symbol, new_owned);
    if (!old_text || !new_text) return true;
    std::optional<std::string_view> old_header = class_header(*old_text);
    std::optional<std::string_view> new_header = class_header(*new_text);
    if (!old_header || !new_header || *old_header == *new_header) return true;
    std::optional<std::vector<std::string>> old_keywords = keywords_of(*old_header);
    std::optional<std::vector<std::string>> new_keywords = keywords_of(*new_header);
    return !old_keywords || !new_keywords || *old_keywords == *new_keywords;
}

}  // namespace tolcore::objects
