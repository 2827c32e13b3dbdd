/*
 * Sets the Python error indicator and throws py::error_already_set, which takes the error over
 * from the indicator, so the error must be set first. The last function goes the other way, from a
 * C++ exception to the indicator, for callers that return to the interpreter.
 */
#include "tolcore/pyutil/errors.hpp"

namespace tolcore::pyutil {

void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

void raise(PyObject* type) {
    PyErr_SetNone(type);
    throw py::error_already_set();
}

void raise(py::handle exception) {
    PyObject* type = PyExceptionInstance_Check(exception.ptr())
                         ? reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr()))
                         : exception.ptr();
    PyErr_SetObject(type, exception.ptr());
    throw py::error_already_set();
}

void not_implemented(const std::string& message) {
    // The bare type gives an exception with empty `args`, where an empty message would give
    // `('',)`.
    if (message.empty()) raise(PyExc_NotImplementedError);
    raise(PyExc_NotImplementedError, message);
}

void assertion_failed(const std::string& message) {
    if (message.empty()) raise(PyExc_AssertionError);
    raise(PyExc_AssertionError, message);
}

// Must run inside a catch block, because the translators rethrow the current exception to find its
// type. SystemError is set when no translator takes it, or when applying them throws.
void set_error_from_current_exception() noexcept {
    try {
        auto& local = py::detail::get_local_internals().registered_exception_translators;
        if (py::detail::apply_exception_translators(local)) return;
        auto& global = py::detail::get_internals().registered_exception_translators;
        if (py::detail::apply_exception_translators(global)) return;
    } catch (...) {
    }
    PyErr_SetString(PyExc_SystemError, "Exception escaped from the default exception translator");
}

}  // namespace tolcore::pyutil
