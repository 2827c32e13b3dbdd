/*
 * Compares the top-level registration statements of a module's old and new text, and raises a
 * reload failure for one that is gone while its effect still stands in the live classes. The texts
 * are scanned line by line as plain strings, with no parser, giving pairs of dotted names. Each
 * pair missing from the new text is then resolved through the live namespace and checked against
 * the abstract class's own registry. Whatever can't be read or resolved on the way lets the save
 * through.
 */
#include "tolcore/objects/module/taken_out_registrations.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/source_model/spans.hpp"
#include "tolcore/source_model/symbols.hpp"
#include "tolcore/utils/anonymizer.hpp"

namespace tolcore::objects {

namespace {

constexpr std::string_view registers = ".register(";

// A registration statement's two dotted names: the abstract class's and the registered class's.
using Registration = std::pair<std::string, std::string>;

// Takes ASCII identifiers joined by single dots: `a.B2` passes, while `a..b`, `2a`, `f(x)` and `a,
// b` fail. `start` is true where a part must begin, which bars a digit there and a second dot in a
// row.
bool is_dotted(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    bool start = true;
    for (char c : text) {
        if (c == '.') {
            if (start) return false;
            start = true;
            continue;
        }
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !(c >= '0' && c <= '9' && !start)) return false;
        start = false;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // The `\r` goes too, so that a line with a Windows ending still ends in `)` for
    // registrations_of.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Whether a line of the text, indented or not, is the decorator `@<owner>.register`: the class
// it decorates stays registered.
bool decorates_with(std::string_view text, const std::string& owner) {
    std::string decorator = "@" + owner + ".register";
    for (size_t at = text.find(decorator); at != std::string_view::npos;
         at = text.find(decorator, at + 1)) {
        size_t newline = text.rfind('\n', at);
        size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
        std::string_view before = text.substr(line_start, at - line_start);
        std::string_view after = text.substr(at + decorator.size());
        after = after.substr(0, after.find('\n'));
        // Only blanks may stand on either side, so `@Shape.registered` is passed over and the
        // search goes on.
        if (trimmed(before).empty() && trimmed(after).empty()) return true;
    }
    return false;
}

// The registrations that the text's lines at the top level state, each a whole statement.
std::vector<Registration> registrations_of(std::string_view text) {
    std::vector<Registration> found;
    if (text.find(registers) == std::string_view::npos) return found;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // An indented line belongs to a block or a continued statement, not to the top level by
        // itself.
        if (line.empty() || line.front() == ' ' || line.front() == '\t') continue;
        if (size_t comment = line.find('#'); comment != std::string_view::npos)
            line = line.substr(0, comment);
        line = trimmed(line);
        size_t at = line.find(registers);
        // A line cut down to nothing finds no match, so `back()` is never called on an empty view.
        if (at == std::string_view::npos || line.back() != ')') continue;
        std::string_view owner = line.substr(0, at);
        // The last 1 drops the closing parenthesis: in `Shape.register(Local)`, `at` is 5 and the
        // size 21, so 5 characters from 15 on give `Local`.
        std::string_view registered =
            trimmed(line.substr(at + registers.size(), line.size() - at - registers.size() - 1));
        if (is_dotted(owner) && is_dotted(registered))
            found.emplace_back(std::string(owner), std::string(registered));
    }
    return found;
}

std::string symbol_text(py::handle symbol) {
    const source_model::Symbol* native = native_symbol(symbol);
    const auto* span =
        native ? dynamic_cast<const source_model::ModuleSpan*>(native->span.get()) : nullptr;
    // An empty text holds no registrations, so an old symbol without a module span ends the check
    // early.
    return span ? span->full_source() : std::string();
}

// The value that a dotted name reaches from the namespace, through the own namespaces of the
// modules and classes on its way, without running code; null when it reaches none.
py::object reached(py::handle names, const std::string& dotted) {
    py::object value;
    size_t start = 0;
    while (start <= dotted.size()) {
        size_t dot = dotted.find('.', start);
        py::str part(
            dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        // Only the first part is looked up in the namespace. A later part that isn't found returns
        // at once, so a null `value` never sends the lookup back to `names`.
        value = value ? own_attribute(value, part) : pyutil::dict_entry(names, part);
        if (!value || dot == std::string::npos) return value;
        start = dot + 1;
    }
    return value;
}

// The first item of `_get_dump` is the class's registry, a set of weak references. Calling one
// gives the class, or None once it has died, which matches no registered class.
bool holds_registered(py::handle abstract, py::handle registered) {
    py::object internal = pyutil::loaded_module("_abc");
    if (!internal) return false;
    py::tuple dump = internal.attr("_get_dump")(abstract);
    for (py::handle reference : py::list(dump[0]))
        if (reference().is(registered)) return true;
    return false;
}

}  // namespace

void refuse_taken_out_registrations(py::handle old_symbol, py::handle new_symbol,
                                    py::handle live_names) {
    std::string old_text = symbol_text(old_symbol);
    std::vector<Registration> old_ones = registrations_of(old_text);
    if (old_ones.empty()) return;
    py::object abc = pyutil::loaded_module("abc");
    if (!abc) return;
    py::object meta = abc.attr("ABCMeta");
    std::string new_text = symbol_text(new_symbol);
    std::vector<Registration> new_ones = registrations_of(new_text);
    for (const Registration& registration : old_ones) {
        // Pairs are compared as spelled, wherever they stand, so moving a statement within the
        // text is no removal.
        if (std::ranges::find(new_ones, registration) != new_ones.end() ||
            decorates_with(new_text, registration.first))
            continue;
        py::object abstract = reached(live_names, registration.first);
        py::object registered = reached(live_names, registration.second);
        // The order matters: null values are ruled out before their types are read, and the
        // metaclass is tested before `_get_dump`, which needs the data that ABCMeta gives a class.
        if (!abstract || !registered || !PyType_Check(registered.ptr()) ||
            !has_type(abstract, meta) || !holds_registered(abstract, registered))
            continue;
        py::object module = type_module(registered);
        py::object name = user_attribute(registered, pyutil::name<"__qualname__">());
        // Falls back to the name as the statement spelled it.
        py::str shown =
            module && name ? py::str("{}.{}").format(module, name) : py::str(registration.second);
        py::dict info;
        info["reason"] = "Registration taken out";
        // The details carry the anonymized name, while the failure itself is given the plain one.
        info["class"] = utils::anonymize_dotted(shown);
        raise_reload_failure(info, shown);
    }
}

}  // namespace tolcore::objects
