#include "tolcore/utils/trace.hpp"

#include "tolcore/compat.hpp"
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

// What ProgramBody set aside: a deliberately leaked holder, which only the main thread reaches,
// with the interpreter lock held.
compat::ThreadTracing* held_tracing = nullptr;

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

ProfileKept::ProfileKept() {
    compat::ThreadTracing found = compat::thread_tracing();
    Py_XDECREF(found.trace_object);
    profile_ = found.profile;
    profile_object_ = py::reinterpret_steal<py::object>(found.profile_object);
}

ProfileKept::~ProfileKept() {
    compat::ThreadTracing now = compat::thread_tracing();
    Py_XDECREF(now.trace_object);
    auto current = py::reinterpret_steal<py::object>(now.profile_object);
    if (now.profile == profile_ && current.ptr() == profile_object_.ptr()) return;
    // An audit hook's refusal is named as unraisable by the interpreter's own call; a failure of
    // the code run is still being raised.
    py::error_scope in_flight;
    PyEval_SetProfile(profile_, profile_object_.ptr());
}

ProgramBody::~ProgramBody() {
    // The body may be leaving with its failure, which its caller reports.
    py::error_scope failure;
    compat::ThreadTracing body = compat::thread_tracing();
    if (!held_tracing) held_tracing = new compat::ThreadTracing();
    Py_XDECREF(held_tracing->trace_object);
    Py_XDECREF(held_tracing->profile_object);
    *held_tracing = body;
    compat::set_thread_tracing({});
}

ProgramTracingBack::ProgramTracingBack() {
    if (held_tracing) compat::set_thread_tracing(*held_tracing);
}

ProgramTracingBack::~ProgramTracingBack() {
    compat::set_thread_tracing({});
}

}  // namespace tolcore::utils
