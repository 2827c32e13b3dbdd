#include "tolcore/watcher/watcher_services.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/utils/logger.hpp"
#include "tolcore/watcher/package.hpp"

namespace tolcore::watcher::services {

namespace {

// The stand-in InternalError; deliberately leaked (classes live as long as the interpreter).
PyObject* internal_error_class = nullptr;

py::handle internal_error() {
    if (!internal_error_class) {
        py::object cls = pyutil::ClassBuilder(watcher_module(), "InternalError",
                                              py::make_tuple(py::handle(PyExc_Exception)))
                             .doc("An error inside the engine, reported where it happened.")
                             .def(
                                 "__init__",
                                 [](py::handle self, py::object exception) {
                                     py::handle(PyExc_Exception).attr("__init__")(self, exception);
                                     self.attr("exception") = exception;
                                 },
                                 py::arg("exception"))
                             .build();
        internal_error_class = cls.release().ptr();
    }
    return internal_error_class;
}

// While it lives, sys.exc_info() names `error`: the logger's traceback field reads it there.
class HandledException {
public:
    explicit HandledException(const py::error_already_set& error)
        : saved_(py::reinterpret_steal<py::object>(PyErr_GetHandledException())) {
        PyObject* value = error.value().ptr();
        auto traceback = py::reinterpret_steal<py::object>(PyException_GetTraceback(value));
        if (!traceback && error.trace()) PyException_SetTraceback(value, error.trace().ptr());
        PyErr_SetHandledException(value);
    }
    ~HandledException() { PyErr_SetHandledException(saved_.is_none() ? nullptr : saved_.ptr()); }
    HandledException(const HandledException&) = delete;
    HandledException& operator=(const HandledException&) = delete;

private:
    py::object saved_;
};

}  // namespace

void report_internal(const py::error_already_set& error) {
    HandledException handled(error);
    utils::log_error(py::str("Tolcore Error"), py::none(), true);
}

bool is_internal_error(const py::error_already_set& error) {
    return internal_error_class && error.matches(internal_error_class);
}

void raise_internal(const py::error_already_set& error) {
    report_internal(error);
    py::object wrapped = py::handle(internal_error())(error.value());
    PyErr_SetObject(internal_error().ptr(), wrapped.ptr());
    // The wrapped error is the cause, as `raise InternalError(e) from e` would show it.
    PyException_SetCause(wrapped.ptr(), error.value().inc_ref().ptr());
    throw py::error_already_set();
}

}  // namespace tolcore::watcher::services
