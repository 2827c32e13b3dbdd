// Small Python helpers shared by the cache's units.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace tolcore::code_tools::cache_support {

namespace py = pybind11;

// Attribute names of the lookup path as interned strings, made once: `name<"path">()`.
// pybind11's attr("text") builds a fresh string at every call, which shows on a path that runs
// once per imported module.
template <std::size_t N>
struct Literal {
    char text[N];
    constexpr Literal(const char (&value)[N]) { std::copy_n(value, N, text); }
};

// Leaked on purpose, like the interpreter's own interned names.
template <Literal L>
py::handle name() {
    static PyObject* interned = PyUnicode_InternFromString(L.text);
    return interned;
}

// True when `type(obj).<attribute>` is still `original`, the object the base class put there
// (a subclass that overrides the attribute gets its own called the ordinary way).
inline bool inherited(py::handle obj, py::handle attribute, PyObject* original) {
    PyObject* found =
        PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())), attribute.ptr());
    if (!found) throw py::error_already_set();
    Py_DECREF(found);  // the class keeps it alive; only its identity matters here
    return found == original;
}

// The truth of a Python value; an error of __bool__ propagates.
inline bool truthy(py::handle value) {
    int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
}

// A record field that the constructor does not take.
py::object later_field(py::object default_value = py::object(), bool repr = true);

// Raises a Python exception as py::error_already_set, which is what the cache's handlers catch
// (pybind11's own exception types become Python exceptions only where they leave to Python).
[[noreturn]] inline void raise_error(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

}  // namespace tolcore::code_tools::cache_support
