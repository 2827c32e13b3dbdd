// Trace control (`utils.trace_control`): the debugger's trace function remembered once, and
// switches between it and none that act only while debugger speed-ups are enabled.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::utils {

namespace py = pybind11;

// tolvane.tolcore.utils.trace_control: `TraceControl` and the shared `trace_control`.
py::module_ trace_control_module();

// The shared instance.
py::object trace_control();

// trace_control.suspended(keep_debugger) as a C++ scope.
class TraceSuspended {
public:
    explicit TraceSuspended(bool keep_debugger);
    ~TraceSuspended();
    TraceSuspended(const TraceSuspended&) = delete;
    TraceSuspended& operator=(const TraceSuspended&) = delete;

private:
    py::object control_;
    py::object saved_;
};

}  // namespace tolcore::utils
