// The frame-exit side of the trace-dispatch patch (patch_trace_dispatch in patches.hpp): the
// tracer type that keeps a frame holding mementos traced until it ends.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::debugger {

namespace py = pybind11;

// Registers the tracer type; the bridge module's body calls it.
void add_frame_exit_tracer(py::module_& m);

}  // namespace tolcore::debugger
