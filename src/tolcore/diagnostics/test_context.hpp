// The test-mode context: whether this is one of the engine's own test runs and what it changes.
//
// Readers never keep a context: they ask at the moment of use. A test harness swaps the module's
// `test_context` factory; the readers below always go through the module attribute.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::diagnostics {

namespace py = pybind11;

// tolvane.tolcore.diagnostics.test_context
py::module_ test_context_module();

// A fresh context from the module's current factory.
py::object test_context();

// `test_context().test_kind`, `test_context().no_anonymize` and `test_context().debug_logging`.
// While the factory is the built-in one their values are fixed (None, None, False), so no context
// object is built: these are read on hot paths.
py::object current_test_kind();
bool no_anonymize();
bool debug_logging();

// The current test kind equals the TestKind member with this value ("unit", "cluster", ...).
bool test_kind_is(const char* value);

// No test kind, or the "cluster" kind: the run behaves like an ordinary one.
bool ordinary_run();

}  // namespace tolcore::diagnostics
