#include "tolcore/objects/module/sandbox_exit_handlers.hpp"

#include <utility>

#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// The namespace whose code's calls are answered while a scope holds (null otherwise; one scope
// at a time: a reload pass runs its sandboxes one after the other, on one thread), held by the
// scope; and the interpreter's function, kept for good: a caller that took the replacement
// itself reaches it after the scope.
PyObject* answered_namespace = nullptr;
PyObject* primitive = nullptr;

py::object kept_register(py::args args, py::kwargs kwargs) {
    // A module that the new text imports for the first time registers its handlers, and what
    // the interpreter refuses (no function, one that cannot be called) it refuses here too.
    if (!answered_namespace || PyEval_GetGlobals() != answered_namespace || args.empty() ||
        !PyCallable_Check(args[0].ptr()))
        return py::reinterpret_borrow<py::object>(primitive)(*args, **kwargs);
    return args[0];
}

}  // namespace

ExitHandlersKept::ExitHandlersKept(py::object run_namespace) {
    if (answered_namespace) return;
    py::object atexit = pyutil::loaded_module("atexit");
    if (!atexit) return;
    py::object current = py::getattr(atexit, "register", py::none());
    if (current.is_none()) return;
    if (!primitive) primitive = current.inc_ref().ptr();
    module_ = std::move(atexit);
    saved_ = std::move(current);
    namespace_ = std::move(run_namespace);
    answered_namespace = namespace_.ptr();
    module_.attr("register") = py::cpp_function(&kept_register, py::name("register"));
}

ExitHandlersKept::~ExitHandlersKept() {
    if (!module_) return;
    answered_namespace = nullptr;
    py::error_scope in_flight;  // a failure of the run is still being raised
    try {
        module_.attr("register") = saved_;
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("restoring the exit handlers' registration");
    }
}

}  // namespace tolcore::objects
