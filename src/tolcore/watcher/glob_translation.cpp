#include "tolcore/watcher/glob_translation.hpp"

#include <list>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/watcher/glob_native.hpp"
#include "tolcore/watcher/glob_pathutils.hpp"

namespace tolcore::watcher::globmatch {

size_t class_end(const std::u32string& pat, size_t open) {
    size_t j = open;
    if (j < pat.size() && pat[j] == U'!') ++j;
    if (j < pat.size() && pat[j] == U']') ++j;
    while (j < pat.size() && pat[j] != U']') ++j;
    return j < pat.size() ? j : std::u32string::npos;
}

namespace {

// The literal bounds of a text pattern (UTF-8); `usable` is false for byte-string patterns.
struct Literals {
    std::string prefix, suffix;
    bool usable = false;
};

std::u32string escaped(const std::u32string& text) {
    // re.escape decides what the expression syntax gives a meaning to.
    py::object re = pyutil::import_module("re");
    return code_points(re.attr("escape")(from_code_points(text)));
}

// The texts every translation is made of, computed on the first translation (they take the
// regular expression library); deliberately leaked.
struct Pieces {
    std::u32string any_run, any_one, sep_class, double_star;
};
Pieces* pieces = nullptr;

const Pieces& the_pieces() {
    if (!pieces) {
        const std::u32string& seps = separators();
        auto* p = new Pieces();
        p->any_run = U"[^" + seps + U"]*";
        p->any_one = U"[^" + seps + U"]?";
        p->sep_class = U"[" + escaped(seps) + U"]";
        p->double_star = U".*((?<=(" + p->sep_class + U"))|(?<=(\\A)))";
        pieces = p;
    }
    return *pieces;
}

// The bracket at `open` (just after a "["): the class piece and the position after its "]", or
// nothing when no "]" closes it.
bool bracket(const std::u32string& pat, size_t open, std::u32string& piece, size_t& next) {
    const size_t j = class_end(pat, open);
    if (j == std::u32string::npos) return false;
    std::u32string body;
    for (size_t k = open; k < j; ++k) {
        // A "[" of the class is the character itself ("[[]" as glob.escape writes it), which
        // the regular expression library would otherwise warn of as a nested set.
        if (pat[k] == U'\\' || pat[k] == U'[') body += U'\\';
        body += pat[k];
    }
    if (body[0] == U'!')
        body[0] = U'^';
    else if (body[0] == U'^')
        body.insert(body.begin(), U'\\');
    piece = U"[" + body + U"]";
    next = j + 1;
    return true;
}

// Whether `c` at `i` starts a construct other than a literal character; moves `i` past it.
bool construct_at(const std::u32string& pat, size_t& i) {
    char32_t c = pat[i++];
    if (c == U'*' || c == U'?') return true;
    std::u32string piece;
    size_t next = 0;
    if (c == U'[' && bracket(pat, i, piece, next)) {
        i = next;
        return true;
    }
    return false;
}

// What every path that a text pattern matches must begin with, and end with (or end with and a
// separator): the literal characters that the expression demands first and last. A query tests
// them before it runs the expression, which matches no path that fails them.
Literals literal_bounds(const std::u32string& pattern, bool subentries_match) {
    Literals bounds;
    const std::vector<std::u32string> parts = explode(pattern);
    const std::u32string& seps = separators();
    std::u32string prefix, suffix;
    for (size_t p = 0; p < parts.size(); ++p) {
        const std::u32string& part = parts[p];
        if (part == U"**") break;
        size_t i = 0, literal_end = 0;
        while (i < part.size()) {
            size_t at = i;
            if (construct_at(part, i)) break;
            prefix += part[at];
            literal_end = i;
        }
        if (literal_end != part.size() || p + 1 == parts.size() || seps.size() != 1) break;
        prefix += seps[0];
    }
    const std::u32string& last = parts.back();
    if (!subentries_match && last != U"**") {
        size_t i = 0;
        while (i < last.size()) {
            size_t at = i;
            if (construct_at(last, i))
                suffix.clear();
            else
                suffix += last[at];
        }
    }
    py::str prefix_text = from_code_points(prefix), suffix_text = from_code_points(suffix);
    bounds.prefix = prefix_text.attr("encode")("utf-8", "surrogatepass").cast<std::string>();
    bounds.suffix = suffix_text.attr("encode")("utf-8", "surrogatepass").cast<std::string>();
    bounds.usable = true;
    return bounds;
}

bool within_bounds(const Literals& bounds, std::string_view path) {
    if (!path.starts_with(bounds.prefix)) return false;
    if (bounds.suffix.empty() || path.ends_with(bounds.suffix)) return true;
    // One trailing separator is accepted after the last part.
    if (path.empty() || separators().find(char32_t(path.back())) == std::u32string::npos)
        return false;
    path.remove_suffix(1);
    return path.ends_with(bounds.suffix);
}

// ---- the cache -------------------------------------------------------------------------------

constexpr size_t kCacheSize = 256;

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// One map per (byte-string pattern, subentries_match) pair, one recency list for all; the
// values hold strong references. Shared by every thread: every step runs with the GIL held,
// and a miss looks again after compiling, since compiling runs Python code.
struct Cache {
    struct Node {
        int slot;
        std::string key;
    };
    struct Entry {
        PyObject* matcher;  // null until first needed, for a pattern known to compile
        std::list<Node>::iterator node;
        Literals literals;
        std::optional<NativePattern> native;  // a text pattern without a class
    };
    std::list<Node> recency;  // most recent first
    std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> maps[4];
};

Cache& cache() {
    static Cache* c = new Cache();  // deliberately leaked: its references outlive no interpreter
    return *c;
}

// The key bytes of a text or byte-string pattern; `owned` keeps them when they had to be made.
std::string_view key_of(py::handle value, bool is_bytes, std::string& owned) {
    if (is_bytes) {
        char* data = nullptr;
        Py_ssize_t size = 0;
        pyutil::require(PyBytes_AsStringAndSize(value.ptr(), &data, &size));
        return {data, size_t(size)};
    }
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size)) return {data, size_t(size)};
    // Lone surrogates (undecodable file names) have no UTF-8 form of their own.
    PyErr_Clear();
    py::object encoded =
        pyutil::require_new(PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogatepass"));
    owned = py::bytes(encoded);
    return owned;
}

py::object normcase(py::handle text) {
    return pyutil::import_module("os").attr("path").attr("normcase")(text);
}

py::object compile_uncached(py::handle value, bool is_bytes, bool subentries_match) {
    py::object re = pyutil::import_module("re");
    if (is_bytes) {
        py::object text = value.attr("decode")("ISO-8859-1");
        std::u32string expr = translate_glob(code_points(normcase(text)), subentries_match);
        py::object expr_bytes = from_code_points(expr).attr("encode")("ISO-8859-1");
        return re.attr("compile")(expr_bytes).attr("match");
    }
    std::u32string expr = translate_glob(code_points(normcase(value)), subentries_match);
    return re.attr("compile")(from_code_points(expr)).attr("match");
}

// ---- Python surface ----------------------------------------------------------------------------

bool truth_of(py::handle flag) {
    return !flag.is_none() && pyutil::truth(flag);
}

void body(py::module_& m) {
    pathutils_module();
    pyutil::lazy_attributes(
        m, {{"os_sep_class",
             [](py::module_&) -> py::object { return from_code_points(the_pieces().sep_class); }},
            {"double_start_re", [](py::module_&) -> py::object {
                 return from_code_points(the_pieces().double_star);
             }}});
    m.def(
        "translate_glob_part",
        [](py::handle pat) { return from_code_points(translate_glob_part(code_points(pat))); },
        py::arg("pat"), "The expression text of one part of a pattern.");
    m.def(
        "join_translated",
        [](py::iterable parts, py::handle os_sep_class, py::handle subentries_match) {
            std::vector<std::u32string> texts;
            for (py::handle part : parts) texts.push_back(code_points(part));
            if (texts.empty()) pyutil::raise(PyExc_ValueError, "no translated parts");
            return from_code_points(
                join_translated(texts, code_points(os_sep_class), truth_of(subentries_match)));
        },
        py::arg("translated_parts"), py::arg("os_sep_class"), py::arg("subentries_match"),
        "The expression body of the translated parts, not yet wrapped.");
    m.def(
        "translate_glob",
        [](py::handle pat, py::handle subentries_match) {
            return from_code_points(translate_glob(code_points(pat), truth_of(subentries_match)));
        },
        py::arg("pat"), py::arg("subentries_match") = py::none(),
        "The complete expression text of one pattern.");
    m.def(
        "compile_pattern",
        [](py::handle pat, py::handle subentries_match) {
            return compile_pattern(pat, truth_of(subentries_match));
        },
        py::arg("pat"), py::arg("subentries_match") = py::none(),
        "The matcher of one pattern, from the cache of the last 256 patterns.");
}

}  // namespace

py::module_ translation_module() {
    return pyutil::submodule("watcher.globmatch.translation", &body);
}

std::u32string translate_glob_part(const std::u32string& pat) {
    const Pieces& p = the_pieces();
    if (pat == U"**") return p.double_star;
    std::u32string result, literal;
    auto flush = [&] {
        if (literal.empty()) return;
        result += escaped(literal);
        literal.clear();
    };
    size_t i = 0;
    while (i < pat.size()) {
        char32_t c = pat[i++];
        std::u32string piece;
        size_t next = 0;
        if (c == U'*') {
            flush();
            result += p.any_run;
        } else if (c == U'?') {
            flush();
            result += p.any_one;
        } else if (c == U'[' && bracket(pat, i, piece, next)) {
            flush();
            result += piece;
            i = next;
        } else {
            // A "[" that nothing closes is literal too.
            literal += c;
        }
    }
    flush();
    return result;
}

std::u32string join_translated(const std::vector<std::u32string>& parts,
                               const std::u32string& os_sep_class, bool subentries_match) {
    const std::u32string& double_star = the_pieces().double_star;
    std::u32string body;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        body += parts[i];
        // The double-star piece ends in a lookbehind for the separator: nothing follows it.
        if (parts[i] != double_star) body += os_sep_class;
    }
    const std::u32string& last = parts.back();
    const std::u32string rest = U"(" + os_sep_class + U"?.*)?";
    if (last == double_star)
        body += U".+" + rest;
    else if (subentries_match)
        body += last + rest;
    else
        body += last + os_sep_class + U"?";
    return body;
}

std::u32string translate_glob(const std::u32string& pattern, bool subentries_match) {
    std::vector<std::u32string> parts;
    for (const auto& part : explode(pattern)) parts.push_back(translate_glob_part(part));
    return U"(?s:" + join_translated(parts, the_pieces().sep_class, subentries_match) + U")\\Z";
}

namespace {

// The cache entry of a pattern, compiled on a miss, or, for a pattern known to compile, made
// without its matcher, which `compiled_entry` adds on first need. The reference is valid until
// the next call into Python.
Cache::Entry& entry_for(py::handle pattern, bool subentries_match, bool known_valid = false) {
    py::object value = pyutil::require_new(PyOS_FSPath(pattern.ptr()));
    const bool is_bytes = PyBytes_Check(value.ptr());
    const int slot = (is_bytes ? 2 : 0) + (subentries_match ? 1 : 0);
    Cache& c = cache();
    std::string owned;
    std::string_view key = key_of(value, is_bytes, owned);
    auto& map = c.maps[slot];
    if (auto it = map.find(key); it != map.end()) {
        c.recency.splice(c.recency.begin(), c.recency, it->second.node);
        return it->second;
    }
    std::string stored(key);
    std::u32string normal;
    std::optional<NativePattern> native;
    if (!is_bytes) {
        normal = code_points(normcase(value));
        native = NativePattern::of(normal, subentries_match);
    }
    // A pattern without a class always has an expression: it is compiled on first need only.
    py::object matcher;
    if (!known_valid && !native) matcher = compile_uncached(value, is_bytes, subentries_match);
    Literals literals;
    if (!is_bytes) literals = literal_bounds(normal, subentries_match);
    // Another thread may have cached the same pattern meanwhile; either matcher will do.
    if (auto it = map.find(stored); it != map.end()) return it->second;
    c.recency.push_front({slot, stored});
    auto placed = map.emplace(std::move(stored),
                              Cache::Entry{matcher ? matcher.release().ptr() : nullptr,
                                           c.recency.begin(), literals, std::move(native)});
    if (c.recency.size() > kCacheSize) {
        Cache::Node& oldest = c.recency.back();
        auto& old_map = c.maps[oldest.slot];
        auto old = old_map.find(oldest.key);
        PyObject* evicted = old->second.matcher;
        old_map.erase(old);
        c.recency.pop_back();
        Py_XDECREF(evicted);
    }
    return placed.first->second;
}

// The cache entry of a pattern with its matcher.
const Cache::Entry& compiled_entry(py::handle pattern, bool subentries_match) {
    Cache::Entry* entry = &entry_for(pattern, subentries_match);
    if (entry->matcher) return *entry;
    py::object value = pyutil::require_new(PyOS_FSPath(pattern.ptr()));
    py::object matcher = compile_uncached(value, PyBytes_Check(value.ptr()), subentries_match);
    // Compiling ran Python: the entry is looked up again (an evicted one comes back compiled),
    // and takes this matcher unless another thread gave it one meanwhile.
    entry = &entry_for(pattern, subentries_match);
    if (!entry->matcher) entry->matcher = matcher.release().ptr();
    return *entry;
}

}  // namespace

void check_pattern(py::handle pattern, bool subentries_match) {
    entry_for(pattern, subentries_match);
}

py::object compile_pattern(py::handle pattern, bool subentries_match) {
    return py::reinterpret_borrow<py::object>(compiled_entry(pattern, subentries_match).matcher);
}

bool pattern_accepts(py::handle pattern, py::handle path, bool subentries_match, bool known_valid) {
    const Cache::Entry& entry = entry_for(pattern, subentries_match, known_valid);
    if (entry.literals.usable && PyUnicode_Check(path.ptr())) {
        Py_ssize_t size = 0;
        if (const char* data = PyUnicode_AsUTF8AndSize(path.ptr(), &size)) {
            if (!within_bounds(entry.literals, std::string_view(data, size_t(size)))) return false;
        } else {
            PyErr_Clear();  // lone surrogates: the expression alone decides
        }
    }
    if (entry.native && PyUnicode_Check(path.ptr()))
        return entry.native->accepts(code_points(path));
    py::object matcher = entry.matcher ? py::reinterpret_borrow<py::object>(entry.matcher)
                                       : compile_pattern(pattern, subentries_match);
    return matcher_accepts(matcher, path);
}

bool matcher_accepts(py::handle matcher, py::handle path) {
    PyObject* match = pyutil::require(PyObject_CallOneArg(matcher.ptr(), path.ptr()));
    const bool accepted = match != Py_None;
    Py_DECREF(match);
    return accepted;
}

}  // namespace tolcore::watcher::globmatch
