// Direct access to the interpreter's syntax-tree objects: the attribute names, interned once,
// and the node classes, compared by exact type. The hot path of building a file's nodes reads
// the tree through these and nothing else.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "tolcore/compat.hpp"

namespace tolcore::source_model::pyast {

namespace py = pybind11;

// clang-format off
#define TOLCORE_AST_NAMES(X)                                                                      \
    X(lineno) X(col_offset) X(end_lineno) X(end_col_offset) X(body) X(orelse) X(finalbody)        \
    X(handlers) X(decorator_list) X(name) X(id) X(attr) X(value) X(func) X(args) X(slice) X(elts) \
    X(keys) X(values) X(left) X(right) X(operand) X(test) X(comparators) X(ops) X(targets)        \
    X(target) X(posonlyargs) X(kwonlyargs) X(vararg) X(kwarg) X(arg) X(names) X(module) X(level) \
    X(asname) X(keywords)

#define TOLCORE_AST_TYPES(X)                                                                      \
    X(AST) X(Module) X(FunctionDef) X(AsyncFunctionDef) X(ClassDef) X(Expr) X(Return) X(If)       \
    X(Try) X(TryStar) X(With) X(IfExp) X(Import) X(ImportFrom) X(Dict) X(Constant) X(Call) X(Lambda)         \
    X(Name) X(Attribute) X(Subscript) X(Slice) X(Tuple) X(List) X(BinOp) X(BoolOp) X(UnaryOp)     \
    X(Assign) X(AnnAssign) X(NotEq) X(IsNot) X(alias) X(Compare) X(Eq) X(In) X(Set)
// clang-format on

struct Names {
#define X(n) PyObject* n;
    TOLCORE_AST_NAMES(X)
#undef X
};

struct Types {
#define X(n) PyTypeObject* n;
    TOLCORE_AST_TYPES(X)
#undef X
};

// Made on first use with the GIL held and kept for the life of the process.
const Names& names();
const Types& types();

inline bool is(py::handle node, PyTypeObject* type) {
    return Py_TYPE(node.ptr()) == type;
}

// The field `name` of a syntax node, borrowed: read from the node's own dictionary, where the
// syntax tree keeps its fields, without touching reference counts (the tree stays as it was in
// memory). Null when the node has no such field.
PyObject* lookup(py::handle node, PyObject* name);

// The attribute as a borrowed handle; a missing attribute raises AttributeError.
py::handle field(py::handle node, PyObject* name);

// getattr(node, name) as a new reference.
inline py::object get(py::handle node, PyObject* name) {
    return py::reinterpret_borrow<py::object>(field(node, name));
}

long get_long(py::handle node, PyObject* name);
std::string get_str(py::handle node, PyObject* name);
std::string to_str(py::handle text);
// A list field, borrowed (kept alive by the node).
py::handle get_list(py::handle node, PyObject* name);

// The items of a borrowed list.
class Items {
public:
    explicit Items(py::handle list) : list_(list.ptr()) {}
    PyObject** begin() const { return compat::list_items(list_); }
    PyObject** end() const { return begin() + PyList_GET_SIZE(list_); }
    size_t size() const { return size_t(PyList_GET_SIZE(list_)); }
    py::handle operator[](size_t i) const { return PyList_GET_ITEM(list_, Py_ssize_t(i)); }

private:
    PyObject* list_;
};

inline Items items(py::handle node, PyObject* name) {
    return Items(get_list(node, name));
}

}  // namespace tolcore::source_model::pyast
