#include "tolcore/objects/module/sandbox_coverage.hpp"

#include <utility>

#include "tolcore/compat.hpp"
#include "tolcore/objects/module/sandbox_body_calls.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// The thread whose calls are answered while a scope holds (0 otherwise; a reload pass runs its
// sandboxes one after the other, on one thread), and the run's namespace, borrowed from the
// scope, which holds it.
unsigned long answered_thread = 0;
PyObject* namespace_of_the_scope = nullptr;

}  // namespace

CoverageKept::CoverageKept(py::object run_namespace) : namespace_(std::move(run_namespace)) {
    if (answered_thread != 0) return;
    py::object control = pyutil::loaded_module("coverage.control");
    if (!control) return;
    py::object cls = py::getattr(control, "Coverage", py::none());
    if (!PyType_Check(cls.ptr())) return;
    py::object own = pyutil::dict_entry(compat::type_dict(cls), py::str("start"));
    if (!own || !PyFunction_Check(own.ptr())) return;
    class_ = std::move(cls);
    start_ = std::move(own);
    answered_thread = PyThread_get_thread_ident();
    namespace_of_the_scope = namespace_.ptr();
    // A caller that took the replacement itself (`start = COV.start`) reaches coverage's own
    // after the scope.
    py::object start = start_;
    class_.attr("start") = py::cpp_function(
        [start](py::object self) -> py::object {
            if (answered_thread != 0 && PyThread_get_thread_ident() == answered_thread &&
                module_body_line(namespace_of_the_scope) != 0)
                return py::none();
            return start(self);
        },
        py::name("start"), py::is_method(class_));
}

CoverageKept::~CoverageKept() {
    if (!class_) return;
    answered_thread = 0;
    namespace_of_the_scope = nullptr;
    py::error_scope in_flight;  // a failure of the run is still being raised
    try {
        class_.attr("start") = start_;
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("restoring coverage's start");
    }
}

}  // namespace tolcore::objects
