// The diagnostics harness (`diagnostics.test_harness`): the test kinds that the engine's own test
// runs record in the test-mode context, and `test_harness`, the one `TestHarness`, whose hooks
// the engine calls at fixed points: `start` (the in-process runner, in test runs only),
// `on_startup`, `on_reloaded`, `on_full_reload` (the engine core), `on_page_reload` (the page
// refresher), `on_cache_load` (the disk cache), `on_deferred_build` (the source index). Outside a
// test run the hooks only count and record; the slots of the context's hooks make them act. Every
// read of a slot asks the context afresh.
//
// The harness is made on its first read, after a test has replaced the context's factory: it
// then moves the service address to an unreachable one on the loopback address when the
// context's `wrong_service_url` is set.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::diagnostics {

namespace py = pybind11;

// tolvane.tolcore.diagnostics.test_harness: `TestKind` and the shared `test_harness`.
py::module_ test_harness_module();

// The `TestKind` enumeration.
py::object test_kind_enum();

// The shared harness instance, made now if it is not made yet.
py::object test_harness();

}  // namespace tolcore::diagnostics
