// One way to raise from C++: the Python error is set, then py::error_already_set is thrown.
//
// Every raise in the engine takes this shape, so a caller catches one C++ type whatever went
// wrong, and a failure looks the same to Python whichever way the function was bound:
//   raise(PyExc_ValueError, "bad value");          set the error and throw
//   PyObject* r = require(PyObject_GetAttr(...));  throw when a C-API call returned null
//   require(PyDict_SetItem(...));                  throw when a C-API status is negative
// Entry points that do not go through pybind11 (fast methods, slots) end with one
// `catch (...) { set_error_from_current_exception(); return nullptr; }`.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace tolcore::pyutil {

namespace py = pybind11;

// Sets `type` with `message` (no message: the bare type) and throws py::error_already_set.
[[noreturn]] void raise(PyObject* type, const std::string& message);
[[noreturn]] void raise(PyObject* type);

// Raises the given exception instance (or class) as it is.
[[noreturn]] void raise(py::handle exception);

// NotImplementedError, with an optional message: the body of an abstract operation.
[[noreturn]] void not_implemented(const std::string& message = {});

// A failed Python assertion (AssertionError); an empty message raises the bare type.
[[noreturn]] void assertion_failed(const std::string& message = {});

// Throws when a C-API call returned null (its error is set); otherwise returns the result.
inline PyObject* require(PyObject* result) {
    if (!result) throw py::error_already_set();
    return result;
}

// Throws when a C-API status is negative (its error is set); otherwise returns it.
inline int require(int status) {
    if (status < 0) throw py::error_already_set();
    return status;
}

// A new reference from a C-API call, owned; throws when the call failed.
inline py::object require_new(PyObject* result) {
    return py::reinterpret_steal<py::object>(require(result));
}

// The truth of a Python value; an error of __bool__ propagates.
inline bool truth(py::handle value) {
    return require(PyObject_IsTrue(value.ptr())) != 0;
}

// Makes an exception the one being handled (sys.exc_info()) for the scope, as an except block
// does, and puts the earlier one back afterwards: what C++ does with a caught failure (log it
// with its traceback, raise another from it) sees it as Python code in an except block would.
class Handling {
public:
    explicit Handling(py::handle exception) : saved_(PyErr_GetHandledException()) {
        PyErr_SetHandledException(exception.ptr());
    }
    ~Handling() {
        PyErr_SetHandledException(saved_);
        Py_XDECREF(saved_);
    }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

private:
    PyObject* saved_;
};

// Inside a catch (...): sets the Python error for the current C++ exception through the table
// pybind11 itself applies (module-local translators first, then the global ones), so
// std::out_of_range is IndexError, std::bad_alloc MemoryError, py::error_already_set restored.
void set_error_from_current_exception() noexcept;

}  // namespace tolcore::pyutil
