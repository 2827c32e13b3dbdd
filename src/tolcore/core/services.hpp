// The engine core's one seam to the layers above it and to the neighbours not built yet: the
// crash report, the test context and the test harness (diagnostics), the file watcher (reached
// by its Python name), the framework integrations, the debugger bridge and the web service
// (api).
// Every other unit of core/ reaches them through here, so that connecting a neighbour changes
// this unit only.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::core {

namespace py = pybind11;

// ---- Diagnostics

// Sends one exception to the crash-report service (which does nothing during test runs and
// without a service address) and tells whether it was sent. A failure of the service is
// dropped, as no report sent: an optional service never stops the program.
bool send_crash_report(py::handle exception);

// The test context's `debug` slot is set: a test run asks for full tracebacks on stderr.
bool debug_tracebacks();

// A fresh test context (its `test_kind` is None outside the engine's own test runs).
py::object test_context();

// Calls the test harness's hook `name` without arguments ("on_startup", "on_reloaded",
// "on_full_reload"); a harness without that hook has nothing to do there.
void test_harness_hook(const char* name);

// ---- File watching

// tolvane.tolcore.watcher.FileWatcher (the watcher lies above the core: reached by name).
py::object file_watcher_class();

// ---- Frame reloading and the debugger bridge

// The debugger bridge, made now when a debugger back end is active (pydevd loaded and its global
// debugger set, as under pydev_proxy or an attach), else None: the engine never imports the back
// end itself, which costs every run and would instrument every program. An ImportError of the
// bridge's construction (a back end without a module the bridge patches) is no bridge; any other
// error propagates.
py::object debugger_bridge();

// The frame instrumenter of the engine `core`, with its debugger bridge; then the frame-reload
// manager with both.
py::object make_frame_instrumenter(py::handle core, py::handle bridge);
py::object make_frame_reload_manager(py::handle core, py::handle bridge, py::handle instrumenter);

// ---- Framework integrations

// The integrations manager of the engine `core`.
py::object make_integrations(py::handle core);

// Tells the integrations of `core` that the program imported `module`.
void announce_import(py::handle core, py::handle module);

// ---- Web service

// A web service is configured (not the built-in address, which names none) and has not failed
// in this run: reload events are worth sending.
bool web_service_available();

// Registers the run of `core` with the web service (the body of the start-up thread): its
// `user_store`, `account` and, once the service registered it, `run`.
void register_run(py::handle core);

}  // namespace tolcore::core
