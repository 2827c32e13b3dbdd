#include "tolcore/utils/trace.hpp"

#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/utils/package.hpp"
#include "tolcore/utils/scope.hpp"

namespace tolcore::utils {

namespace {

void body(py::module_& m) {
    m.def(
        "set_trace_quietly", [](py::object trace) { set_trace_quietly(trace); }, py::arg("trace"),
        "Sets this thread's trace function, discarding what it prints.");
    m.attr("no_trace") = scope_class(
        m, "no_trace", "No trace function on this thread for the scope.",
        [](py::object self) {
            self.attr("_saved") = current_trace();
            set_trace_quietly(py::none());
        },
        [](py::object self) { set_trace_quietly(self.attr("_saved")); });
}

}  // namespace

py::module_ trace_module() {
    utils_package();
    return pyutil::submodule("utils.trace", &body);
}

py::object current_trace() {
    return pyutil::import_module("sys").attr("gettrace")();
}

void set_trace_quietly(py::handle trace) {
    auto sys = pyutil::import_module("sys");
    py::object saved = sys.attr("stderr");
    sys.attr("stderr") = pyutil::import_module("io").attr("StringIO")();
    try {
        sys.attr("settrace")(trace);
    } catch (...) {
        sys.attr("stderr") = saved;
        throw;
    }
    sys.attr("stderr") = saved;
}

NoTrace::NoTrace() : saved_(current_trace()) {
    set_trace_quietly(py::none());
}

NoTrace::~NoTrace() {
    try {
        set_trace_quietly(saved_);
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("restoring the trace function");
    }
}

}  // namespace tolcore::utils
