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

namespace {

// Where ProgramBody holds the functions it set aside: (trace, profile).
constexpr const char* held_tracing = "program_tracing";

void set_tracing(py::handle trace, py::handle profile) {
    auto sys = pyutil::import_module("sys");
    sys.attr("settrace")(trace);
    sys.attr("setprofile")(profile);
}

}  // namespace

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

ProgramBody::~ProgramBody() {
    // The body may be leaving with its failure, which its caller reports.
    py::error_scope failure;
    try {
        auto sys = pyutil::import_module("sys");
        trace_module().attr(held_tracing) =
            py::make_tuple(sys.attr("gettrace")(), sys.attr("getprofile")());
        set_tracing(py::none(), py::none());
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("setting the program's trace function aside");
    }
}

ProgramTracingBack::ProgramTracingBack() {
    py::module_ trace = trace_module();
    if (!py::hasattr(trace, held_tracing)) return;
    py::tuple held = trace.attr(held_tracing);
    set_tracing(held[0], held[1]);
}

ProgramTracingBack::~ProgramTracingBack() {
    try {
        set_tracing(py::none(), py::none());
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("taking the program's trace function off");
    }
}

}  // namespace tolcore::utils
