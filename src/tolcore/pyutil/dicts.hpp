// Reading a dictionary entry that may be missing, without a KeyError to catch.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::pyutil {

namespace py = pybind11;

// The value under `key` in the dictionary `dict` (a dict or a subclass), or null when there is
// none; an error of the key's hash or comparison propagates.
inline py::object dict_entry(py::handle dict, py::handle key) {
    PyObject* found = PyDict_GetItemWithError(dict.ptr(), key.ptr());
    if (!found && PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(found);
}

}  // namespace tolcore::pyutil
