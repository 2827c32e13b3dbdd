// Reading a dictionary entry that may be missing, without a KeyError to catch, a dictionary's
// values and items as lists, and the name that a namespace binds a value under.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace tolcore::pyutil {

namespace py = pybind11;

// The value under `key` in the dictionary `dict` (a dict or a subclass), or null when there is
// none; an error of the key's hash or comparison propagates.
inline py::object dict_entry(py::handle dict, py::handle key) {
    PyObject* found = PyDict_GetItemWithError(dict.ptr(), key.ptr());
    if (!found && PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(found);
}

// The values, and the (key, value) pairs, of the dictionary `dict` (a dict or a subclass), in
// lists made at once: what they hold stays while the dictionary changes.
inline py::list values_of(py::handle dict) {
    PyObject* values = PyDict_Values(dict.ptr());
    if (!values) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(values);
}

inline py::list items_of(py::handle dict) {
    PyObject* items = PyDict_Items(dict.ptr());
    if (!items) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(items);
}

// The first text key under which the dictionary `names` holds `value` itself (by identity), or
// empty. Reads the entries without calling into Python.
inline std::string name_binding(py::handle names, py::handle value) {
    PyObject* key = nullptr;
    PyObject* held = nullptr;
    Py_ssize_t at = 0;
    while (PyDict_Next(names.ptr(), &at, &key, &held))
        if (held == value.ptr() && PyUnicode_Check(key)) return py::str(key).cast<std::string>();
    return {};
}

// Whether the dictionary `names` holds `value` itself (by identity) under some key.
inline bool binds(py::handle names, py::handle value) {
    PyObject* key = nullptr;
    PyObject* held = nullptr;
    Py_ssize_t at = 0;
    while (PyDict_Next(names.ptr(), &at, &key, &held))
        if (held == value.ptr()) return true;
    return false;
}

}  // namespace tolcore::pyutil
