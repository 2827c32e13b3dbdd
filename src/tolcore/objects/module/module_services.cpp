/*
 * Gives the module model its access to the engine and to the guards around user and internal code.
 * The accessors read the engine's attributes at each call and cache nothing. The rest forwards
 * blocks and failures to the integrations, the guards and the crash reports, and makes a caught
 * exception the handled one for a scope.
 */
#include "tolcore/objects/module/module_services.hpp"

#include "tolcore/objects/base/services.hpp"

#include "tolcore/core/errors.hpp"
#include "tolcore/core/guards.hpp"
#include "tolcore/core/locator.hpp"
#include "tolcore/diagnostics/crash_reports.hpp"
#include "tolcore/diagnostics/test_context.hpp"
#include "tolcore/integrations/manager.hpp"

namespace tolcore::objects::module_services {

namespace {

py::object field(const char* name) {
    return core::engine().attr(name);
}

}  // namespace

py::object project_root() {
    return field("root");
}

py::object source_index() {
    return field("source_index");
}

py::object module_registry() {
    return field("module_registry");
}

py::object frame_instrumenter() {
    return field("frame_instrumenter");
}

py::object debugger() {
    return field("debugger");
}

void in_reload_scope(py::object code, py::object ns,
                     const std::function<void(py::object, py::object)>& block) {
    // With no engine published, None goes on as the manager in place of an attribute read on None.
    py::object engine = core::published_engine();
    py::object manager = engine.is_none() ? engine : engine.attr("integrations");
    integrations::in_reload_scope(manager, std::move(code), std::move(ns), block);
}

void critical_internal_guard(const std::function<void()>& block) {
    core::internal_guard(block, {.critical = true, .on_error = py::none()});
}

void raise_as_user_code_failure(const py::error_already_set& failure) {
    // The failure is thrown inside the guard so that it passes through the guard's own handling;
    // the throw below runs only if the guard returns normally.
    run_user_code([&] { throw failure; });
    throw failure;  // the guard let it pass unchanged (an engine exception)
}

bool is_return_from_module(const py::error_already_set& failure) {
    return failure.matches(core::errors_module().attr("ReturnFromModule"));
}

bool integration_test_run() {
    return diagnostics::test_kind_is("integr");
}

void report_exception(py::handle exception) {
    try {
        diagnostics::report_exception(exception);
    } catch (py::error_already_set& e) {
        // An ordinary error while reporting is dropped, so it can't replace the failure being
        // reported; KeyboardInterrupt and SystemExit still pass.
        if (!e.matches(PyExc_Exception)) throw;
    }
}

Handling::Handling(const py::error_already_set& failure) : saved_(PyErr_GetHandledException()) {
    PyObject* value = failure.value().ptr();
    // The traceback is attached first, since code that reads the handled exception, such as
    // logging with exc_info, takes it from the value.
    if (failure.trace()) PyException_SetTraceback(value, failure.trace().ptr());
    PyErr_SetHandledException(value);
}

Handling::~Handling() {
    // Setting takes no ownership, so the reference obtained in the constructor is released
    // afterwards; null means nothing was being handled.
    PyErr_SetHandledException(saved_);
    Py_XDECREF(saved_);
}

}  // namespace tolcore::objects::module_services
