#include "tolcore/objects/module/sandbox_context.hpp"

#include "tolcore/compat.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

MainThreadContext::MainThreadContext() {
    py::object main = pyutil::import_module("threading").attr("main_thread")();
    py::object ident = main.attr("ident");
    if (ident.is_none()) return;
    unsigned long main_id = py::cast<unsigned long>(ident);
    if (main_id == PyThread_get_thread_ident()) return;
    PyObject* context = compat::thread_context(main_id);
    if (!context) return;
    py::object main_context = py::reinterpret_steal<py::object>(context);
    py::object copy = pyutil::require_new(PyContext_Copy(main_context.ptr()));
    pyutil::require(PyContext_Enter(copy.ptr()));
    entered_ = copy;
}

MainThreadContext::~MainThreadContext() {
    if (!entered_) return;
    py::error_scope in_flight;  // a failure of the run is still being raised
    if (PyContext_Exit(entered_.ptr()) < 0)
        py::error_already_set().discard_as_unraisable("leaving the main thread's context");
}

}  // namespace tolcore::objects
