/*
 * Reads fields of Python syntax nodes straight from their instance dictionaries, using tables of
 * names and node types built on first use. lookup does the raw read, field turns a missing entry
 * into AttributeError, and the typed getters convert what field returns.
 */
#include "tolcore/source_model/pyast.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::source_model::pyast {

const Names& names() {
    static Names* n = [] {
        auto* result = new Names;
#define X(field) result->field = pyutil::name<#field>().ptr();
        TOLCORE_AST_NAMES(X)
#undef X
        return result;
    }();
    return *n;
}

const Types& types() {
    static Types* t = [] {
        auto* result = new Types;
        // The node classes of `ast` are those of the built-in `_ast`, which costs no import
        // of the pure-Python layer.
        py::module_ ast = pyutil::import_module("_ast");
// release() keeps the reference alive, so the type pointers stay valid for as long as the table,
// which is never freed.
#define X(name) \
    result->name = reinterpret_cast<PyTypeObject*>(py::object(ast.attr(#name)).release().ptr());
        TOLCORE_AST_TYPES(X)
#undef X
        return result;
    }();
    return *t;
}

PyObject* lookup(py::handle node, PyObject* name) {
    PyObject** dict = _PyObject_GetDictPtr(node.ptr());
    if (!dict || !*dict) throw py::type_error("a syntax tree node is required");
    // Only the instance dictionary is searched, so a default held on the class counts as missing.
    // Null without a pending error means absent.
    PyObject* value = PyDict_GetItemWithError(*dict, name);
    if (!value && PyErr_Occurred()) throw py::error_already_set();
    return value;
}

py::handle field(py::handle node, PyObject* name) {
    PyObject* value = lookup(node, name);
    if (!value)
        pyutil::raise(PyExc_AttributeError, std::string("'") + Py_TYPE(node.ptr())->tp_name +
                                                "' object has no attribute '" + to_str(name) + "'");
    return value;
}

long get_long(py::handle node, PyObject* name) {
    long result = PyLong_AsLong(field(node, name).ptr());
    // -1 is also a legal value; only a pending error makes it a failure.
    if (result == -1 && PyErr_Occurred()) throw py::error_already_set();
    return result;
}

std::string to_str(py::handle text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!data) throw py::error_already_set();
    // Copied because the buffer belongs to the Python string; the explicit size preserves embedded
    // null characters.
    return std::string(data, size_t(size));
}

std::string get_str(py::handle node, PyObject* name) {
    return to_str(field(node, name));
}

py::handle get_list(py::handle node, PyObject* name) {
    py::handle value = field(node, name);
    // Items uses unchecked list macros, so the type has to be verified here.
    if (!PyList_Check(value.ptr())) throw py::type_error("syntax tree field is not a list");
    return value;
}

}  // namespace tolcore::source_model::pyast
