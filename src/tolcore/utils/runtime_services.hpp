// The runtime utilities' one door to the layers above them. The logger, the anonymiser, the
// error output, the trace control and the process exit ask the test-mode context (diagnostics),
// report to the crash-report service (diagnostics), reach the engine (core) and name the
// service's log levels (api); every such question goes through here, so that the rest of utils/
// includes nothing above itself.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::utils::runtime_services {

namespace py = pybind11;

// A fresh test-mode context from the current factory.
py::object test_context();

// The context's test kind (None outside test runs), read without building a context while the
// factory is the built-in one.
py::object current_test_kind();

// The context asks for names and paths to stay as they are.
bool no_anonymize();

// The context asks for the engine's debug records from the start.
bool debug_logging();

// The current test kind is the one with this value ("unit", "cluster", ...).
bool test_kind_is(const char* value);

// No test kind, or the cluster kind: the run behaves like an ordinary one.
bool ordinary_run();

// Sends one exception to the crash-report service.
void report_exception(py::handle exc);

// An engine is published / the published engine (RuntimeError "Core not ready" without one).
bool engine_ready();
py::object engine();

// An engine is published and its run is registered (`Core.is_ready`).
bool run_registered();

// The service's LogLevel member named `name` ("DEBUG", "MSG", ...).
py::object log_level(const char* name);

}  // namespace tolcore::utils::runtime_services
