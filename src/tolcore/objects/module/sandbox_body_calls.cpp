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
        if (globals.ptr() == run_namespace &&
            py::str(code.attr("co_name")).equal(py::str("<module>")))
            return PyFrame_GetLineNumber(frame);
        held =
            py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyFrame_GetBack(frame)));
        frame = reinterpret_cast<PyFrameObject*>(held.ptr());
    }
    return 0;
}

bool of_the_run(py::handle callable, py::handle run_namespace) {
    py::object function = py::reinterpret_borrow<py::object>(callable);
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
    if (PyUnicode_Check(name.ptr())) key += " " + py::cast<std::string>(name);
    return key;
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
    if (all.find('\r') != std::string_view::npos) return;
    text_ = py::reinterpret_borrow<py::object>(text);
    utf8_ = all;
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
    if (PyList_Check(decorators.ptr()) && PyList_GET_SIZE(decorators.ptr()) > 0) {
        long first = py::cast<long>(statement.attr("lineno"));
        for (py::handle decorator : decorators)
            first = std::min(first, py::cast<long>(decorator.attr("lineno")));
        if (first < 1) return std::nullopt;
        start = lines_[first - 1];
    }
    return utf8_.substr(*start, *end - *start);
}

ChangedStatements::ChangedStatements(py::handle old_text, py::handle new_text)
    : old_texts_(old_text),
      new_texts_(new_text),
      statements_(code_tools::parse_body(new_text)),
      dump_(pyutil::import_module("ast").attr("dump")) {
    for (py::handle statement : code_tools::parse_body(old_text)) {
        if (std::optional<std::string_view> text = old_texts_.of(statement))
            kept_texts_.insert(*text);
        by_kind_[kind_and_name(statement)].push_back(
            {py::reinterpret_borrow<py::object>(statement), std::nullopt});
    }
}

bool ChangedStatements::added_or_changed_at(long line) const {
    for (py::handle statement : statements_)
        if (py::cast<long>(statement.attr("lineno")) <= line &&
            line <= py::cast<long>(statement.attr("end_lineno")))
            return added_or_changed(statement);
    return false;
}

bool ChangedStatements::added_or_changed(py::handle statement) const {
    // The same text is the same tree (the positions, which differ, are no part of a dump).
    if (std::optional<std::string_view> text = new_texts_.of(statement);
        text && kept_texts_.count(*text))
        return false;
    auto found = by_kind_.find(kind_and_name(statement));
    if (found == by_kind_.end()) return true;
    std::string dump = py::cast<std::string>(dump_(statement));
    for (const Old& old : found->second) {
        if (!old.dump) old.dump = py::cast<std::string>(dump_(old.statement));
        if (*old.dump == dump) return false;
    }
    return true;
}

}  // namespace tolcore::objects
