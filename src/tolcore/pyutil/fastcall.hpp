// Methods on hot paths, made without pybind11's argument-conversion layer.
//
// A fast method is a plain C function with the interpreter's vectorcall convention, wrapped so
// that it binds `self` like a Python function when stored in a class namespace: `args[0]` is the
// instance. Use it only where a call costs too much otherwise (the logger's level operations).
#pragma once

#include <pybind11/pybind11.h>

#include <cxxabi.h>

#include <initializer_list>

#include "tolcore/pyutil/errors.hpp"

namespace tolcore::pyutil {

namespace py = pybind11;

// The first parameter is the `data` object given to fast_method (null without one); args[0] is
// `self`.
using FastMethodImpl = PyObject* (*)(PyObject* unused, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames);

// An instance method for a class namespace; `name` and `doc` must outlive the interpreter
// (string literals). `data` (kept by the method) reaches `impl` as its first parameter.
py::object fast_method(py::handle module, const char* name, FastMethodImpl impl,
                       const char* doc = nullptr, py::handle data = py::handle());

// The body of a fast method: runs `body` (which returns a new reference) and turns a C++
// exception into the Python error pybind11 would set for it, returning null then.
// The thread library's forced unwind (a daemon thread that CPython 3.11 ends as it takes the
// interpreter back during finalisation) goes on: it must not be caught.
template <typename Body>
PyObject* fast_call(Body&& body) {
    try {
        return body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

// Binds positional and keyword arguments to `names` (`self` first) as a Python signature
// would: `out` receives borrowed references, null for an omitted optional argument. Returns
// false with TypeError set on a missing, repeated or unknown argument.
bool bind_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, std::initializer_list<const char*> names, size_t required,
                    PyObject** out);

}  // namespace tolcore::pyutil
