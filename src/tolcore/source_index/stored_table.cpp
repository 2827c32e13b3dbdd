/*
 * Turns a module symbol table into a dict of plain values and back. A Writer gathers the tree as
 * variable-length integers beside a list of distinct texts, and a Reader walks the same bytes, so
 * writing and reading must handle the same fields in the same order. Loading goes in steps:
 * stored_table_identity makes a table with its identity fields, read_stored_table fills in the
 * root and walks the rest to check it, and read_stored_children makes the children and exports
 * from the bytes and texts held in a StoredTree. A change of layout therefore touches the writing,
 * building and checking functions together.
 */
#include "tolcore/source_index/stored_table.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/recursion.hpp"
#include "tolcore/source_index/source_index_package.hpp"

namespace tolcore::source_index {

namespace sm = source_model;

namespace {

// Stored as the "type" entry of the state; read_stored_table also expects it as the first text of
// the tree, where the writer puts the root's qualname.
constexpr const char* kTableType = "ModuleNode.SymbolType";
// Raised whenever the source model makes other symbols of the same text (2: `async def`
// statements are functions; 3: definitions in `with` blocks have symbols; 4: a re-exported
// import refers to the re-exporting module's name too).
constexpr long kFormat = 4;

// Which span fields are present (one bit each; `one_line` is its own value).
constexpr uint64_t kStart = 1;
// BlockSpan
constexpr uint64_t kBodyStart = 2, kDef = 4, kEnd = 8, kOffsets = 16, kHeaderKey = 32,
                   kBodyKey = 64, kOneLine = 128;
// FunctionSpan
constexpr uint64_t kKwargName = 256;
// LambdaSpan
constexpr uint64_t kLambdaEnd = 2, kBodyPosition = 4;

// Flags in the number after a symbol's name. The first two say that a text was left out and must
// be rebuilt from other names; the third is the value itself.
constexpr uint64_t kDerivedFullName = 1, kOriginIsFullName = 2, kInMainGuard = 4;

// Builds the number stream and the text list side by side. The bytes refer to texts by position,
// so they can be read only with the list from the same Writer.
class Writer {
public:
    // Seven bits per byte, lowest first, with the high bit set on all but the last byte: 300
    // becomes 0xAC 0x02, and a value below 128 takes one byte.
    void number(uint64_t value) {
        while (value >= 0x80) {
            out_.push_back(char(value | 0x80));
            value >>= 7;
        }
        out_.push_back(char(value));
    }
    // Folds the sign into the low bit so that small negative values stay short: 0, -1, 1, -3 are
    // written as 0, 1, 2, 5. A plain cast would make -1 take ten bytes.
    void signed_number(int64_t value) {
        number((uint64_t(value) << 1) ^ (value < 0 ? ~uint64_t(0) : 0));
    }
    // Writes the position of the text, adding it to the list on first use: "a", "b", "a" gives the
    // numbers 0, 1, 0 and a list of two texts.
    void text(std::string_view value) {
        auto [at, fresh] = positions_.try_emplace(std::string(value), strings_.size());
        if (fresh) strings_.push_back(at->first);
        number(at->second);
    }
    void texts(const std::vector<std::string>& values) {
        number(values.size());
        for (const auto& v : values) text(v);
    }

    py::bytes bytes() const { return py::bytes(out_.data(), out_.size()); }
    // Take the list after the last text is written, since each new text makes it longer and the
    // bytes may refer to any of them.
    py::list strings() const {
        py::list result(strings_.size());
        for (size_t i = 0; i < strings_.size(); ++i) {
            const std::string& s = strings_[i];
            // Texts come from decoded source and may carry lone surrogates.
            PyObject* item = pyutil::require(
                PyUnicode_DecodeUTF8(s.data(), Py_ssize_t(s.size()), "surrogatepass"));
            // PyList_SET_ITEM takes over the new reference, so the item is not released here.
            PyList_SET_ITEM(result.ptr(), Py_ssize_t(i), item);
        }
        return result;
    }

private:
    std::string out_;
    // Distinct texts in order of first use; the index here is the number written to the stream.
    std::vector<std::string> strings_;
    // The index of each text in strings_. Both grow together, so the size of strings_ is always
    // the next free position.
    std::unordered_map<std::string, size_t> positions_;
};

// Surfaces as a ValueError in Python. Callers count on it not returning: they index or advance
// right after the test that leads here.
[[noreturn]] void damaged(const char* what) {
    throw py::value_error(std::string("damaged stored table: ") + what);
}

// The texts of a stored table, checked to be str.
std::vector<std::string> stored_texts(py::handle strings) {
    // The list macros below do no type check of their own, so the type must be known before they
    // are used.
    if (!PyList_Check(strings.ptr())) throw py::type_error("a stored table's texts are a list");
    std::vector<std::string> result;
    Py_ssize_t n = PyList_GET_SIZE(strings.ptr());
    result.reserve(size_t(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyList_GET_ITEM(strings.ptr(), i);
        if (!PyUnicode_Check(item)) throw py::type_error("a stored table's texts are str");
        // Lone surrogates, as the writer kept them.
        py::object raw =
            pyutil::require_new(PyUnicode_AsEncodedString(item, "utf-8", "surrogatepass"));
        // The length is passed along, so a text that contains a NUL character is not cut at it.
        result.emplace_back(PyBytes_AS_STRING(raw.ptr()), size_t(PyBytes_GET_SIZE(raw.ptr())));
    }
    return result;
}

// Walks the bytes of a Writer with a bounds check on every step. It copies neither the data nor
// the texts, so both must outlive it. The start position `from` is not checked and has to come
// from offset() on the same data.
class Reader {
public:
    Reader(std::string_view data, const std::vector<std::string>& strings, size_t from = 0)
        : begin_(reinterpret_cast<const unsigned char*>(data.data())),
          at_(begin_ + from),
          end_(begin_ + data.size()),
          strings_(strings) {}

    // Undoes Writer::number: 0xAC 0x02 gives 0x2C + (2 << 7) = 300.
    uint64_t number() {
        uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            // Tested before each byte, so a number whose last byte is missing fails instead of
            // reading past the end.
            if (at_ == end_) damaged("cut short");
            // Ten bytes (shifts 0 to 63) hold any 64-bit value; an eleventh would need a shift by
            // 70, which is undefined in C++.
            if (shift > 63) damaged("number too large");
            unsigned char c = *at_++;
            value |= uint64_t(c & 0x7f) << shift;
            if (!(c & 0x80)) return value;
        }
    }
    // Undoes the sign folding: 5 gives 2 ^ -1 = -3, and 2 gives 1 ^ 0 = 1.
    int64_t signed_number() {
        uint64_t v = number();
        return int64_t(v >> 1) ^ -int64_t(v & 1);
    }
    long line() {
        // Stops the build where long has 32 bits, as on 64-bit Windows, so that no stored line is
        // silently narrowed.
        static_assert(sizeof(long) == sizeof(int64_t), "lines are stored as 64-bit numbers");
        return long(signed_number());
    }
    // The reference points into the text list, so it stays valid while more is read, for as long
    // as that list lives.
    const std::string& text() {
        uint64_t at = number();
        if (at >= strings_.size()) damaged("text position out of range");
        return strings_[at];
    }
    // A count of items that take at least one byte each.
    size_t count() {
        uint64_t n = number();
        // Callers size vectors by this count. Bounding it by the bytes left means that a count of
        // a million with ten bytes to go fails before any memory is reserved for it.
        if (n > uint64_t(end_ - at_)) damaged("count out of range");
        return size_t(n);
    }
    std::vector<std::string> texts() {
        std::vector<std::string> result(count());
        for (auto& t : result) t = text();
        return result;
    }
    // Moves past a text list with the same checks as texts(), but without copying the strings.
    void skip_texts() {
        for (size_t i = 0, n = count(); i < n; ++i) text();
    }
    size_t offset() const { return size_t(at_ - begin_); }
    bool done() const { return at_ == end_; }

private:
    const unsigned char* begin_;
    const unsigned char* at_;
    const unsigned char* end_;
    const std::vector<std::string>& strings_;
};

// -- spans ------------------------------------------------------------------------------------

void write_offsets(Writer& w, const sm::LineOffsets& offsets) {
    w.signed_number(offsets.first_line);
    w.number(offsets.ends.size());
    uint32_t previous = 0;
    // Ends 10, 25, 7 are written as 20, 30, 15: the steps 10 and 15 doubled, then 7 itself doubled
    // plus one. Steps are mostly smaller than the ends and so take fewer bytes.
    for (uint32_t end : offsets.ends) {
        // Ends grow line by line; a smaller one is kept as it is, marked by the low bit.
        if (end >= previous)
            w.number(uint64_t(end - previous) << 1);
        else
            w.number((uint64_t(end) << 1) | 1);
        previous = end;
    }
}

// Follows write_offsets: 20, 30, 15 give 0 + 10, 10 + 15 and, the low bit being set, 7 as it
// stands.
sm::LineOffsets read_offsets(Reader& r) {
    sm::LineOffsets offsets;
    offsets.first_line = r.line();
    offsets.ends.resize(r.count());
    uint64_t previous = 0;
    for (auto& end : offsets.ends) {
        uint64_t v = r.number();
        uint64_t value = (v & 1) ? v >> 1 : previous + (v >> 1);
        // The sum is made in 64 bits and cannot wrap: `previous` passed this test and v >> 1 is
        // below 2^63. Without the test the cast below would cut a large value.
        if (value > std::numeric_limits<uint32_t>::max()) damaged("line offset out of range");
        end = uint32_t(value);
        previous = value;
    }
    return offsets;
}

// Layout: 0 for no span, else 1, the class name, the presence bits, then the values whose bits are
// set. The class name comes first because read_span needs the object's type to know what the bits
// mean.
void write_span(Writer& w, const sm::SourceSpan* span) {
    if (!span) {
        w.number(0);
        return;
    }
    w.number(1);
    w.text(span->qualname());
    const auto* block = dynamic_cast<const sm::BlockSpan*>(span);
    const auto* function = dynamic_cast<const sm::FunctionSpan*>(span);
    const auto* lambda = dynamic_cast<const sm::LambdaSpan*>(span);
    // One number carries the bits of every class the span belongs to. The function bit is distinct
    // from the block bits, so the two can be combined, while the lambda bits reuse 2 and 4 and
    // would clash on a span that was both block and lambda.
    uint64_t bits = span->start_line ? kStart : 0;
    if (block) {
        if (block->body_start_line) bits |= kBodyStart;
        if (block->def_line) bits |= kDef;
        if (block->end_line) bits |= kEnd;
        if (block->line_offsets) bits |= kOffsets;
        if (block->header_key) bits |= kHeaderKey;
        if (block->body_key) bits |= kBodyKey;
        if (block->one_line) bits |= kOneLine;
    }
    if (function && function->kwarg_name) bits |= kKwargName;
    if (lambda) {
        if (lambda->end_line) bits |= kLambdaEnd;
        if (lambda->body_position) bits |= kBodyPosition;
    }
    w.number(bits);
    // The values carry no tags, so their order here has to be the order of the tests in read_span;
    // moving one line alone would shift everything after it.
    if (span->start_line) w.signed_number(*span->start_line);
    if (block) {
        if (block->body_start_line) w.signed_number(*block->body_start_line);
        if (block->def_line) w.signed_number(*block->def_line);
        if (block->end_line) w.signed_number(*block->end_line);
        if (block->line_offsets) write_offsets(w, *block->line_offsets);
        if (block->header_key) w.text(*block->header_key);
        if (block->body_key) w.text(*block->body_key);
    }
    if (function) {
        w.texts(function->args);
        w.texts(function->kwargs);
        if (function->kwarg_name) w.text(*function->kwarg_name);
    }
    if (lambda) {
        if (lambda->end_line) w.signed_number(*lambda->end_line);
        if (lambda->body_position)
            for (long v : *lambda->body_position) w.signed_number(v);
    }
}

sm::LineOffsets read_offsets(Reader& r);

// A span read (Build) or only checked: the span is made either way, to learn its class.
template <bool Build>
std::shared_ptr<sm::SourceSpan> read_span(Reader& r, const std::shared_ptr<FileLines>& lines) {
    if (r.number() == 0) return nullptr;
    auto span = sm::SourceSpan::make(r.text(), lines);
    auto* block = dynamic_cast<sm::BlockSpan*>(span.get());
    auto* function = dynamic_cast<sm::FunctionSpan*>(span.get());
    auto* lambda = dynamic_cast<sm::LambdaSpan*>(span.get());
    uint64_t bits = r.number();
    if (bits & kStart) span->start_line = r.line();
    if (block) {
        if (bits & kBodyStart) block->body_start_line = r.line();
        if (bits & kDef) block->def_line = r.line();
        if (bits & kEnd) block->end_line = r.line();
        if (bits & kOffsets) {
            // Decoded in the checking form too, both to test the offsets and to move the reader
            // past them.
            sm::LineOffsets offsets = read_offsets(r);
            if constexpr (Build) block->line_offsets = std::move(offsets);
        }
        if (bits & kHeaderKey) block->header_key = r.text();
        if (bits & kBodyKey) block->body_key = r.text();
        block->one_line = (bits & kOneLine) != 0;
    }
    if (function) {
        if constexpr (Build) {
            function->args = r.texts();
            function->kwargs = r.texts();
        } else {
            r.skip_texts();
            r.skip_texts();
        }
        if (bits & kKwargName) function->kwarg_name = r.text();
    }
    if (lambda) {
        if (bits & kLambdaEnd) lambda->end_line = r.line();
        // The four reads sit in a braced list, which C++ evaluates from left to right; as function
        // arguments their order would be unspecified.
        if (bits & kBodyPosition)
            lambda->body_position = std::array<long, 4>{r.line(), r.line(), r.line(), r.line()};
    }
    // The checking form drops the span; its result is that nothing was thrown and the reader
    // stands after the span.
    return Build ? span : nullptr;
}

// -- symbols ----------------------------------------------------------------------------------

bool is_derived(const std::string& full_name, const std::string* parent, const std::string& name) {
    // The length is compared first, so the index and offsets that follow are within full_name.
    // With parent "pkg.mod" and name "f", "pkg.mod.f" has 7 + 1 + 1 = 9 characters and is derived;
    // a re-export that keeps "other.f" is not.
    return parent && full_name.size() == parent->size() + 1 + name.size() &&
           full_name.compare(0, parent->size(), *parent) == 0 && full_name[parent->size()] == '.' &&
           full_name.compare(parent->size() + 1, name.size(), name) == 0;
}

void write_symbol(Writer& w, const Symbol& symbol, const std::string* parent_full_name);

// A symbol's own fields; its type is written first, by whoever writes the symbol.
void write_fields(Writer& w, const Symbol& symbol, const std::string* parent_full_name) {
    // Order: name, flags, full name unless derived, origin unless equal to the full name, kind,
    // span. read_fields and check_children both follow it. The root passes no parent, so its full
    // name is always written out.
    w.text(symbol.name());
    const bool derived = is_derived(symbol.full_name(), parent_full_name, symbol.name());
    const bool origin = symbol.origin_name == symbol.full_name();
    w.number((derived ? kDerivedFullName : 0) | (origin ? kOriginIsFullName : 0) |
             (symbol.in_main_guard ? kInMainGuard : 0));
    if (!derived) w.text(symbol.full_name());
    if (!origin) w.text(symbol.origin_name);
    w.text(symbol.kind);
    write_span(w, symbol.span.get());
}

// Recurses through write_symbol, which gives pre-order. Each child receives this symbol's full
// name, the base that the reader will use to derive the child's.
void write_children(Writer& w, const Symbol& symbol) {
    w.number(symbol.children().size());
    for (const auto& child : symbol.children()) write_symbol(w, *child, &symbol.full_name());
}

void write_symbol(Writer& w, const Symbol& symbol, const std::string* parent_full_name) {
    // Tree depth is nesting depth in the source file; the guard is there to bound the native stack
    // use of this recursion.
    pyutil::RecursionGuard guard(" in a symbol tree");
    w.text(symbol.qualname());
    write_fields(w, symbol, parent_full_name);
    write_children(w, symbol);
}

// The fields of `symbol`, whose type was read already.
void read_fields(Reader& r, Symbol& symbol, const std::string* parent_full_name,
                 const std::shared_ptr<FileLines>& lines) {
    // A copy, since it is moved into the symbol below and the stored text may be shared by other
    // symbols.
    std::string name = r.text();
    uint64_t bits = r.number();
    std::string full_name;
    if (bits & kDerivedFullName) {
        // The writer never sets this flag on a root, so it can only come from altered data;
        // without the test a null pointer would be followed.
        if (!parent_full_name) damaged("a root has no parent to take its name from");
        full_name = *parent_full_name + "." + name;
    } else {
        full_name = r.text();
    }
    // Must come before full_name is moved away two lines down, or the origin would be copied from
    // an emptied string.
    symbol.origin_name = (bits & kOriginIsFullName) ? full_name : r.text();
    symbol.set_name(std::move(name));
    symbol.set_full_name(std::move(full_name));
    symbol.in_main_guard = (bits & kInMainGuard) != 0;
    symbol.kind = r.text();
    symbol.span = read_span<true>(r, lines);
}

// A child gets its fields and its own subtree before add_child, which compares full names to skip
// duplicates. The subtree of a skipped child is still read, as the reader has to get past it.
void read_children(Reader& r, Symbol& symbol, const std::shared_ptr<FileLines>& lines) {
    for (size_t i = 0, n = r.count(); i < n; ++i) {
        pyutil::RecursionGuard guard(" in a symbol tree");
        auto child = Symbol::make(r.text());
        read_fields(r, *child, &symbol.full_name(), lines);
        read_children(r, *child, lines);
        symbol.add_child(child);
    }
}

// Checks a subtree as read_children would read it, making no symbol. With `names`, the names
// the read would give the direct children (a child whose full name an earlier one has is
// skipped, as add_child skips it).
void check_children(Reader& r, const std::shared_ptr<FileLines>& lines,
                    std::unordered_set<std::string>* names = nullptr,
                    const std::string* parent_full_name = nullptr) {
    // Filled only when `names` is given, that is for the direct children of the root; deeper
    // levels are checked without collecting names.
    std::unordered_set<std::string> full_names;
    for (size_t i = 0, n = r.count(); i < n; ++i) {
        pyutil::RecursionGuard guard(" in a symbol tree");
        // Refused here, so that Symbol::make in read_children does not meet an unknown type name
        // later.
        if (!Symbol::has_type(r.text())) damaged("unknown symbol type");
        const std::string& name = r.text();
        uint64_t bits = r.number();
        if (names) {
            std::string full_name =
                (bits & kDerivedFullName) ? *parent_full_name + "." + name : r.text();
            // When two children share the full name "m.f", only the first counts: the second's
            // name must not be reported, because the real read will not add that child.
            if (full_names.insert(std::move(full_name)).second) names->insert(name);
        } else if (!(bits & kDerivedFullName)) {
            r.text();
        }
        if (!(bits & kOriginIsFullName)) r.text();
        r.text();
        read_span<false>(r, lines);
        // No `names` passed on: a grandchild's name must not pass for that of a direct child.
        check_children(r, lines);
    }
}

// The names from the root down to `symbol`, when its parent chain reaches `root`.
bool path_from(const Symbol& root, const Symbol::Ptr& symbol, std::vector<std::string>& out) {
    // Names are gathered upwards and then reversed: for method f of class C they come as "f", "C"
    // and leave as "C", "f". The root itself gives an empty path and true. On false, `out` keeps
    // its former content.
    std::vector<std::string> names;
    Symbol::Ptr current = symbol;
    while (current && current.get() != &root) {
        names.push_back(current->name());
        current = current->parent.lock();
    }
    if (!current) return false;
    out.assign(names.rbegin(), names.rend());
    return true;
}

py::object item(py::handle state, const char* key) {
    if (!PyDict_Check(state.ptr())) throw py::type_error("a stored table is a dict");
    PyObject* value = PyDict_GetItemString(state.ptr(), key);
    if (!value) throw py::key_error(key);
    // PyDict_GetItemString lends its reference; borrowing it into an object keeps the value alive
    // for the caller even if the dict changes.
    return py::reinterpret_borrow<py::object>(value);
}

}  // namespace

py::dict stored_table_state(const ModuleSymbol& table) {
    // The root and its collections first: a read takes them at once and the rest on first use.
    Writer w;
    w.text(table.qualname());
    write_fields(w, table, nullptr);
    w.texts(table.references().items());
    w.texts(table.imports().items());
    write_children(w, table);
    const auto& exports = table.exports();
    std::vector<std::string> path;
    size_t exported = 0;
    // The count has to precede the entries, so the exports are gone through twice. Each symbol
    // reached from this root adds 1; a symbol whose parent chain ends elsewhere has no path here
    // and adds 0.
    for (const auto& [name, symbol] : exports) exported += path_from(table, symbol, path);
    w.number(exported);
    for (const auto& [name, symbol] : exports) {
        // The same test as in the counting pass, which keeps the number of entries equal to the
        // count written before them.
        if (!path_from(table, symbol, path)) continue;
        w.text(name);
        w.texts(path);
    }

    py::dict state;
    state["type"] = kTableType;
    state["format"] = kFormat;
    state["path"] = table.path;
    state["path_hash"] = table.path_hash;
    state["content_hash"] = table.content_hash;
    state["mtime"] = table.mtime;
    state["mtime_ns"] = table.mtime_ns;
    state["size"] = table.size;
    state["strings"] = w.strings();
    state["table"] = w.bytes();
    return state;
}

bool is_current_format(py::handle state) {
    if (py::str(item(state, "type")).cast<std::string>() != kTableType)
        throw py::value_error("not a module symbol table");
    // Fetched directly, not through item(), so that a missing format means "not current" and not a
    // KeyError. The exact type test also turns away True and False, which are ints in Python.
    PyObject* format = PyDict_GetItemString(state.ptr(), "format");
    if (!format || !PyLong_CheckExact(format)) return false;
    long value = PyLong_AsLong(format);
    // A number too large for long returns -1 with a Python error set. The error is cleared, so
    // that it does not surface in some later call, and -1 then fails the comparison.
    if (value == -1 && PyErr_Occurred()) PyErr_Clear();
    return value == kFormat;
}

// Touches neither "format", "strings" nor "table", so it costs little and also works for a state
// whose tree is of another format.
std::shared_ptr<ModuleSymbol> stored_table_identity(py::handle state) {
    if (py::str(item(state, "type")).cast<std::string>() != kTableType)
        throw py::value_error("not a module symbol table");
    need_node_classes();
    auto table = std::make_shared<ModuleSymbol>(item(state, "path").cast<std::string>(), "", "",
                                                nullptr, "");
    table->path_hash = item(state, "path_hash").cast<std::string>();
    table->content_hash = item(state, "content_hash").cast<std::string>();
    table->mtime = item(state, "mtime").cast<double>();
    table->mtime_ns = item(state, "mtime_ns").cast<int64_t>();
    table->size = item(state, "size").cast<int64_t>();
    return table;
}

void read_stored_table(ModuleSymbol& table, py::handle state,
                       const std::shared_ptr<FileLines>& lines) {
    if (!is_current_format(state)) throw py::value_error("a stored table of another format");
    py::object data = item(state, "table");
    if (!PyBytes_Check(data.ptr())) throw py::type_error("a stored table's tree is bytes");
    auto tree = std::make_unique<StoredTree>();
    // The tree keeps its own copy of the bytes and texts, since it may be read long after `state`
    // is gone.
    tree->data.assign(PyBytes_AS_STRING(data.ptr()), size_t(PyBytes_GET_SIZE(data.ptr())));
    tree->strings = stored_texts(item(state, "strings"));
    tree->lines = lines;

    Reader r(tree->data, tree->strings);
    if (r.text() != kTableType) damaged("not a module table");
    read_fields(r, table, nullptr, lines);
    for (const auto& reference : r.texts()) table.add_reference(reference);
    for (const auto& module : r.texts()) table.add_import(module);
    // Taken before the check below moves the reader on; read_stored_children starts again from
    // this position.
    tree->children_at = r.offset();

    // Everything else is checked now, so that reading it later cannot fail: the subtree, and
    // that each export names a child of the root (the only exports a lazy read can resolve
    // without the tree; a table with others is read whole now).
    std::unordered_set<std::string> names;
    // By now the root's fields, references and imports are already in `table`, so a table for
    // which this function throws is only partly filled.
    check_children(r, lines, &names, &table.full_name());
    bool lazy = true;
    for (size_t i = 0, n = r.count(); i < n; ++i) {
        r.text();
        size_t parts = r.count();
        for (size_t j = 0; j < parts; ++j) lazy = lazy && parts == 1 && names.count(r.text());
        lazy = lazy && parts == 1;
    }
    if (!r.done()) damaged("data after the table");
    if (lazy)
        table.defer_tree(std::move(tree));
    else
        read_stored_children(table, *tree, /*strict=*/true);
}

// Expects `tree` to have been checked by read_stored_table. The children come first, in the bytes
// and here, because exports are found by walking the finished tree.
void read_stored_children(ModuleSymbol& table, const StoredTree& tree, bool strict) {
    Reader r(tree.data, tree.strings, tree.children_at);
    read_children(r, table, tree.lines);
    std::vector<std::pair<std::string, Symbol::Ptr>> exports;
    for (size_t i = 0, n = r.count(); i < n; ++i) {
        std::string name = r.text();
        // Each path starts at the table: "C", "f" goes to child C and then to its child f, and an
        // empty path leaves the table itself. shared_from_this requires that the table is owned by
        // a shared_ptr.
        Symbol::Ptr current = table.shared_from_this();
        for (size_t j = 0, parts = r.count(); j < parts; ++j)
            current = current ? current->child(r.text()) : nullptr;
        if (current)
            exports.emplace_back(std::move(name), current);
        else if (strict)
            throw py::value_error("stored export not in the table");
    }
    // Set in one go after the loop, so a strict failure leaves the exports of the table untouched.
    table.set_exports(std::move(exports));
}

}  // namespace tolcore::source_index
