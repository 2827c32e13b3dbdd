// The engine core's one seam to the layer above it, diagnostics: the crash report and the test
// context that the error guards read. Every other unit of core/ reaches them through here.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::core {

namespace py = pybind11;

// Sends one exception to the crash-report service (which does nothing during test runs). A
// failure of the service is dropped: an optional service never stops the program.
void send_crash_report(py::handle exception);

// The test context's `debug` slot is set: a test run asks for full tracebacks on stderr.
bool debug_tracebacks();

}  // namespace tolcore::core
