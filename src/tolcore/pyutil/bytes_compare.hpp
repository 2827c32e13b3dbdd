// Comparisons and texts of bytes that the engine makes of the program's values without the
// interpreter's bytes warnings. Under `python3 -b` a bytes or bytearray value compared with a str
// or an int, or turned into text with str(), warns (`BytesWarning: Comparison between bytes and
// string`), and under `-bb` raises: the engine's own comparisons of an old and a new value would
// warn in the program's name, or fail a save the program itself never made warn.
#pragma once

#include <pybind11/pybind11.h>

#include "tolcore/pyutil/errors.hpp"

namespace tolcore::pyutil {

namespace py = pybind11;

// Whether `a == b` is known to be false without asking the values: one is exactly a bytes or a
// bytearray and the other exactly a str, an int or a bool, whose comparisons never find them
// equal (a subclass may define its own `==`, and is asked).
inline bool bytes_never_equal(py::handle a, py::handle b) {
    auto is_bytes = [](PyObject* v) { return PyBytes_CheckExact(v) || PyByteArray_CheckExact(v); };
    auto is_other = [](PyObject* v) {
        return PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyBool_Check(v);
    };
    return (is_bytes(a.ptr()) && is_other(b.ptr())) || (is_bytes(b.ptr()) && is_other(a.ptr()));
}

// The text that str() gives of a value, without the bytes warning: that of exactly a bytes or
// a bytearray value is its repr, which is what str() returns for it.
inline py::str text_of(py::handle value) {
    if (PyBytes_CheckExact(value.ptr()) || PyByteArray_CheckExact(value.ptr()))
        return py::reinterpret_steal<py::str>(require(PyObject_Repr(value.ptr())));
    return py::str(value);
}

}  // namespace tolcore::pyutil
