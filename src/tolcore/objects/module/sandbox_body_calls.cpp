/*
 * Two questions about a run of a module's text are answered here: which line of its body led to
 * the current call, and whether a statement is new against the old text. For the first, the
 * interpreter's frames are walked outwards, and objects are noted with that line as their
 * initialiser returns. For the second, ChangedStatements compares statement texts first and syntax
 * tree dumps where the texts differ. Tables of recently read texts, shared between its instances,
 * spare it parsing the old text again; they are read before the new text's table is stored, which
 * may push one out.
 */
#include "tolcore/objects/module/sandbox_body_calls.hpp"

#include <algorithm>

#include "tolcore/code_tools/ast_tools.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

long module_body_line(PyObject* run_namespace) {
    PyFrameObject* frame = PyEval_GetFrame();  // borrowed
    py::object held;                           // the frame reached last, when not the first
    while (frame) {
        auto globals = py::reinterpret_steal<py::object>(PyFrame_GetGlobals(frame));
        auto code =
            py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
        // Both tests are needed: the module's own functions share these globals, and the bodies of
        // other modules are named `<module>` too.
        if (globals.ptr() == run_namespace &&
            py::str(code.attr("co_name")).equal(py::str("<module>")))
            return PyFrame_GetLineNumber(frame);
        // PyFrame_GetBack returns a new reference, so `held` keeps the outer frame alive while the
        // loop reads it through the raw pointer. The previous frame is released only after its
        // back link has been read.
        held =
            py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyFrame_GetBack(frame)));
        frame = reinterpret_cast<PyFrameObject*>(held.ptr());
    }
    return 0;
}

void MadeByBody::init_and_note(py::handle self, const py::args& args, const py::kwargs& kwargs) {
    // Runs first, so an initialiser that raises leaves no entry behind.
    init(self, *args, **kwargs);
    if (PyThread_get_thread_ident() != thread) return;
    // An object made outside the body's execution gives 0 and is not noted. The entry holds a
    // reference, so that its address cannot pass to another object and identity stays a sound test
    // in line_of.
    if (long line = module_body_line(run_namespace))
        made.emplace_back(py::reinterpret_borrow<py::object>(self), line);
}

long MadeByBody::line_of(py::handle value) const {
    for (const auto& [object, line] : made)
        if (object.is(value)) return line;
    return 0;
}

void put_attributes_back(py::handle owner, py::handle replaced, const char* what) noexcept {
    for (py::handle entry : replaced) {
        // The try is inside the loop so that one attribute that cannot be set does not keep the
        // following ones from being put back.
        try {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(entry);
            py::setattr(owner, pair[0], pair[1]);
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable(what);
        }
    }
}

bool of_the_run(py::handle callable, py::handle run_namespace) {
    py::object function = py::reinterpret_borrow<py::object>(callable);
    // Takes a method to its function, then a partial to what it wraps. The function check stops
    // the unwrapping there: a plain function may carry an attribute of its own called `func`,
    // which must not be followed.
    for (const char* inner : {"__func__", "func"})
        if (py::hasattr(function, inner) && !PyFunction_Check(function.ptr()))
            function = function.attr(inner);
    return PyFunction_Check(function.ptr()) &&
           PyFunction_GET_GLOBALS(function.ptr()) == run_namespace.ptr();
}

namespace {

// The kind of a statement and, for a definition, its name: statements of the same tree are of
// the same kind and name.
std::string kind_and_name(py::handle statement) {
    std::string key = Py_TYPE(statement.ptr())->tp_name;
    py::object name = py::getattr(statement, pyutil::name<"name">(), py::none());
    // A `type` alias has a node as its name, not a str, and so is filed by its kind alone.
    if (PyUnicode_Check(name.ptr())) key += " " + py::cast<std::string>(name);
    return key;
}

// A text read as a save's new text: where its statements are in its UTF-8 and their kinds, for
// the next save, whose old text it is, to read without parsing it again.
struct StatementTable {
    // An owned reference in a raw pointer: erasing a table does not release it, so whoever erases
    // one must call Py_DECREF first.
    PyObject* text;                                // a str, held
    std::vector<std::pair<size_t, size_t>> spans;  // each statement's start and size
    std::vector<std::string> kinds;                // kind_and_name
};

// The tables of the texts read last (the modules saved last), the newest last. Read and written
// under the interpreter's lock; left to the process's end, as the interned names are.
constexpr size_t kTablesKept = 4;
std::vector<StatementTable>& tables() {
    static auto* kept = new std::vector<StatementTable>();
    return *kept;
}

bool same_text(PyObject* a, py::handle b) {
    return a == b.ptr() || (PyUnicode_Check(b.ptr()) && PyUnicode_Compare(a, b.ptr()) == 0);
}

}  // namespace

ChangedStatements::Texts::Texts(py::handle text) {
    if (!PyUnicode_Check(text.ptr())) return;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!utf8) {  // a lone surrogate: no positions to read
        PyErr_Clear();
        return;
    }
    std::string_view all(utf8, static_cast<size_t>(size));
    // The parser ends a line at a carriage return too, while the offsets below count newlines
    // only. Such a text is left unset, and its statements are compared by their dumps.
    if (all.find('\r') != std::string_view::npos) return;
    // The view points into the UTF-8 buffer that the str itself caches, so the str must be held as
    // long as the views are used.
    text_ = py::reinterpret_borrow<py::object>(text);
    utf8_ = all;
    // Byte offsets of the line starts: "a = 1\nb = 2\n" gives 0, 6 and 12.
    lines_.push_back(0);
    for (size_t at = all.find('\n'); at != std::string_view::npos; at = all.find('\n', at + 1))
        lines_.push_back(at + 1);
}

std::optional<std::string_view> ChangedStatements::Texts::of(py::handle statement) const {
    if (!text_) return std::nullopt;
    auto position = [&](const char* line, const char* column) -> std::optional<size_t> {
        py::object l = py::getattr(statement, line, py::none());
        py::object c = py::getattr(statement, column, py::none());
        if (!PyLong_Check(l.ptr()) || !PyLong_Check(c.ptr())) return std::nullopt;
        long n = py::cast<long>(l), at = py::cast<long>(c);
        if (n < 1 || static_cast<size_t>(n) > lines_.size() || at < 0) return std::nullopt;
        size_t offset = lines_[n - 1] + static_cast<size_t>(at);
        return offset <= utf8_.size() ? std::optional<size_t>(offset) : std::nullopt;
    };
    std::optional<size_t> start = position("lineno", "col_offset");
    std::optional<size_t> end = position("end_lineno", "end_col_offset");
    if (!start || !end || *end < *start) return std::nullopt;
    // A decorated definition's text begins at its first decorator's line (no statement comes
    // before a compound one on its line).
    py::object decorators = py::getattr(statement, "decorator_list", py::none());
    // The definition's own line is that of its `def` or `class`. Without this step, a change in a
    // decorator would leave the text the same and pass for no change.
    if (PyList_Check(decorators.ptr()) && PyList_GET_SIZE(decorators.ptr()) > 0) {
        long first = py::cast<long>(statement.attr("lineno"));
        for (py::handle decorator : decorators)
            first = std::min(first, py::cast<long>(decorator.attr("lineno")));
        if (first < 1) return std::nullopt;
        start = lines_[first - 1];
    }
    return utf8_.substr(*start, *end - *start);
}

std::optional<std::string_view> ChangedStatements::Texts::at(size_t start, size_t size) const {
    if (!text_ || start + size > utf8_.size()) return std::nullopt;
    return utf8_.substr(start, size);
}

// `text` must be a view that of() or at() returned for this same object, as the result is a
// difference of pointers.
size_t ChangedStatements::Texts::offset_of(std::string_view text) const {
    return static_cast<size_t>(text.data() - utf8_.data());
}

ChangedStatements::ChangedStatements(py::handle old_text, py::handle new_text)
    : old_texts_(old_text),
      new_texts_(new_text),
      old_text_(py::reinterpret_borrow<py::object>(old_text)),
      new_text_(py::reinterpret_borrow<py::object>(new_text)),
      statements_(code_tools::parse_body(new_text)),
      dump_(pyutil::import_module("ast").attr("dump")) {
    if (!read_old_table()) {
        old_body_ = code_tools::parse_body(old_text);
        size_t index = 0;
        for (py::handle statement : *old_body_) {
            std::optional<std::string_view> text = old_texts_.of(statement);
            if (text) kept_texts_.insert(*text);
            // Filed even without a text, so that the comparison by dumps still finds it.
            by_kind_[kind_and_name(statement)].push_back({text, index++, std::nullopt});
        }
    }
    keep_new_table();
}

bool ChangedStatements::read_old_table() {
    for (const StatementTable& table : tables()) {
        if (!same_text(table.text, old_text_)) continue;
        for (size_t i = 0; i < table.spans.size(); ++i) {
            std::optional<std::string_view> text =
                old_texts_.at(table.spans[i].first, table.spans[i].second);
            if (!text) return false;
            kept_texts_.insert(*text);
            by_kind_[table.kinds[i]].push_back({text, i, std::nullopt});
        }
        return true;
    }
    return false;
}

void ChangedStatements::keep_new_table() {
    StatementTable table{nullptr, {}, {}};
    for (py::handle statement : statements_) {
        std::optional<std::string_view> text = new_texts_.of(statement);
        // A table must cover the whole body, since an entry's place in it serves as the
        // statement's index in the tree. One statement without a position means no table.
        if (!text) return;
        table.spans.emplace_back(new_texts_.offset_of(*text), text->size());
        table.kinds.push_back(kind_and_name(statement));
    }
    std::vector<StatementTable>& kept = tables();
    for (auto it = kept.begin(); it != kept.end(); ++it)
        if (same_text(it->text, new_text_)) {
            Py_DECREF(it->text);
            kept.erase(it);
            break;
        }
    // With A, B, C and D kept, storing E drops A, whereas storing B again only moves it to the
    // end.
    if (kept.size() == kTablesKept) {
        Py_DECREF(kept.front().text);
        kept.erase(kept.begin());
    }
    table.text = py::object(new_text_).release().ptr();  // held by the table
    kept.push_back(std::move(table));
}

// Made on first demand and cached in the entry, so old statements that no comparison reaches cost
// no dump.
const std::string& ChangedStatements::dump_of(const Old& old) const {
    if (old.dump) return *old.dump;
    py::object statement;
    // Read from a table, the statement's text parses on its own to the same tree.
    if (!old_body_ && old.text) {
        try {
            py::list alone = code_tools::parse_body(py::str(old.text->data(), old.text->size()));
            if (alone.size() == 1) statement = alone[0];
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_SyntaxError)) throw;
        }
    }
    if (!statement) {
        // The text did not parse alone to one statement, or there is none: the whole old text is
        // parsed, once, and the statement taken by its index.
        if (!old_body_) old_body_ = code_tools::parse_body(old_text_);
        statement = (*old_body_)[old.index];
    }
    old.dump = py::cast<std::string>(dump_(statement));
    return *old.dump;
}

bool ChangedStatements::added_or_changed_at(long line) const {
    for (py::handle statement : statements_)
        if (py::cast<long>(statement.attr("lineno")) <= line &&
            line <= py::cast<long>(statement.attr("end_lineno")))
            return added_or_changed(statement);
    // No statement covers the line, as with a blank line or the 0 that module_body_line gives.
    return false;
}

// Position and number do not count: a statement moved, or repeated, is unchanged if the old text
// holds it once. With `x = 1` in the old text, `x  = 1` differs as text but has the same dump, so
// is unchanged; `x = 2` matches no dump and is reported.
bool ChangedStatements::added_or_changed(py::handle statement) const {
    // The same text is the same tree (the positions, which differ, are no part of a dump).
    if (std::optional<std::string_view> text = new_texts_.of(statement);
        text && kept_texts_.count(*text))
        return false;
    auto found = by_kind_.find(kind_and_name(statement));
    if (found == by_kind_.end()) return true;
    std::string dump = py::cast<std::string>(dump_(statement));
    for (const Old& old : found->second)
        if (dump_of(old) == dump) return false;
    return true;
}

}  // namespace tolcore::objects
