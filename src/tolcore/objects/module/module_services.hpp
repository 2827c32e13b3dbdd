// The module model's one seam to the layers above it: the engine's services (reached through the
// engine locator at every call), the engine core's error guards and exception kinds, and the
// diagnostics. Every other unit of objects/module reaches them through a function here.
//
// What the module model reads of the engine (`Core`):
//   root                 the project root, where the "bytecode" cache lives
//   source_index         the SourceIndex (add, register, get, stage, commit, discard)
//   type_registry        the kind registry (objects/type_registry)
//   module_registry      the ModuleRegistry
//   frame_instrumenter   inject_module(symbol, tree) -> code, or None without frame reloading
//   debugger             the debugger bridge with `initial_breakpoint_files`, or None
//   integrations         the plug-in manager, whose reload scope a sandbox runs in
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

namespace tolcore::objects::module_services {

namespace py = pybind11;

// ---- The engine's fields.
py::object project_root();
py::object source_index();
py::object module_registry();
py::object frame_instrumenter();
py::object debugger();

// ---- The framework integrations.

// Runs `block(code, namespace)` inside the integrations' reload scope (their reload contexts,
// which may hand the block other values); without an engine, alone.
void in_reload_scope(py::object code, py::object ns,
                     const std::function<void(py::object, py::object)>& block);

// ---- Error guards and kinds of the engine core.

// The block under the critical internal-error guard: an Exception-family failure is reported
// and ends the process.
void critical_internal_guard(const std::function<void()>& block);
// A failure of the user's code caught elsewhere, put through the user-code guard.
[[noreturn]] void raise_as_user_code_failure(const py::error_already_set& failure);
bool is_return_from_module(const py::error_already_set& failure);

// ---- Diagnostics.

// The current test kind is "integr".
bool integration_test_run();
// Sends the exception to the crash-report service; a failure of the service is dropped.
void report_exception(py::handle exception);

// The exception is the one being handled (sys.exc_info()) for the scope, so that a log record
// with exc_info carries its traceback.
class Handling {
public:
    explicit Handling(const py::error_already_set& failure);
    ~Handling();
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

private:
    PyObject* saved_;
};

}  // namespace tolcore::objects::module_services
