/*
 * Switches the calling thread's trace function between the debugger's and none, for Python callers
 * and for C++ scopes. Both routes meet in `enter_suspension`, which notes the function in place
 * and then switches through the control's own `set_trace`, where the speed-up setting decides
 * whether anything happens. The shared control holds the remembered debugger function, while each
 * suspension holds what it found on entry, so nested ones unwind in reverse order.
 */
#include "tolcore/utils/trace_control.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/settings/environ.hpp"
#include "tolcore/utils/package.hpp"
#include "tolcore/utils/runtime_services.hpp"
#include "tolcore/utils/scope.hpp"
#include "tolcore/utils/trace.hpp"

namespace tolcore::utils {

namespace {

// env.debugger_speedups when false; otherwise whether no test kind is set. Read at every switch.
py::object speedups_enabled(py::object) {
    // A false setting is handed back as it is, so None stays None; a true one with a test kind set
    // gives False.
    py::object setting = settings::env().attr("debugger_speedups");
    if (!pyutil::truth(setting)) return setting;
    return py::bool_(!pyutil::truth(runtime_services::current_test_kind()));
}

py::object set_trace(py::object self, py::object trace) {
    if (pyutil::truth(self.attr("speedups_enabled"))) set_trace_quietly(trace);
    return py::none();
}

// What the suspension finds on entry, and the switch it makes.
void enter_suspension(py::object control, bool keep_debugger, py::object& saved) {
    saved = current_trace();
    // When entry fails, neither `__exit__` nor the C++ destructor runs, so the function found has
    // to be put back here before the error goes on.
    try {
        // Until `save_trace` has been called, `saved_trace` is None, and keeping the debugger then
        // means no trace function too.
        control.attr("set_trace")(keep_debugger ? py::object(control.attr("saved_trace"))
                                                : py::object(py::none()));
    } catch (...) {
        control.attr("set_trace")(saved);
        throw;
    }
}

void body(py::module_& m) {
    py::object suspension = scope_class(
        m, "TraceSuspension", "The debugger's trace function or none, for the scope.",
        [](py::object self) {
            py::object saved;
            enter_suspension(self.attr("_control"), self.attr("_keep").cast<bool>(), saved);
            self.attr("_saved") = saved;
        },
        [](py::object self) { self.attr("_control").attr("set_trace")(self.attr("_saved")); });
    m.attr("TraceSuspension") = suspension;

    py::object cls =
        pyutil::ClassBuilder(m, "TraceControl")
            .doc("Switches this thread's trace function when debugger speed-ups are enabled.")
            .attr("saved_trace", py::none())
            .def_property("speedups_enabled", &speedups_enabled)
            .def("disable", [](py::object self) { return set_trace(self, py::none()); })
            .def("restore",
                 [](py::object self) { return set_trace(self, self.attr("saved_trace")); })
            .def("set_trace", &set_trace, py::arg("trace"))
            .def(
                "suspended",
                [suspension](py::object self, py::object keep_debugger) {
                    // A new scope for each call keeps its own `_saved`; `_control` and `_keep`
                    // must be set before it is entered, since entry reads both.
                    py::object scope = suspension();
                    scope.attr("_control") = self;
                    scope.attr("_keep") = py::bool_(keep_debugger);
                    return scope;
                },
                py::arg("keep_debugger"))
            .def(
                "save_trace",
                [](py::object self, py::object trace) {
                    // Set on the instance, this hides the class's None default.
                    self.attr("saved_trace") = trace;
                    return py::none();
                },
                py::arg("trace"))
            .build_into_module();
    m.attr("trace_control") = cls();
}

}  // namespace

py::module_ trace_control_module() {
    utils_package();
    return pyutil::submodule("utils.trace_control", &body);
}

py::object trace_control() {
    return trace_control_module().attr("trace_control");
}

TraceSuspended::TraceSuspended(bool keep_debugger) : control_(trace_control()) {
    enter_suspension(control_, keep_debugger, saved_);
}

TraceSuspended::~TraceSuspended() {
    try {
        // A Python error must not leave a destructor, which would end the process, so it is
        // reported as unraisable.
        control_.attr("set_trace")(saved_);
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("restoring the trace function");
    }
}

}  // namespace tolcore::utils
