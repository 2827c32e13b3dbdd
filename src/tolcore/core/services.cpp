#include "tolcore/core/services.hpp"

#include "tolcore/api/registration.hpp"
#include "tolcore/debugger/backend.hpp"
#include "tolcore/debugger/package.hpp"
#include "tolcore/diagnostics/crash_reports.hpp"
#include "tolcore/diagnostics/test_context.hpp"
#include "tolcore/diagnostics/test_harness.hpp"
#include "tolcore/frame_reload/frame_reload_module.hpp"
#include "tolcore/integrations/manager.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"

#include <string>

namespace tolcore::core {

bool send_crash_report(py::handle exception) {
    try {
        return diagnostics::report_exception(exception);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

bool debug_tracebacks() {
    return pyutil::truth(diagnostics::test_context().attr("debug"));
}

py::object test_context() {
    return diagnostics::test_context();
}

void test_harness_hook(const char* name) {
    py::object harness = diagnostics::test_harness();
    py::object hook = py::getattr(harness, name, py::none());
    if (!hook.is_none()) hook();
}

py::object file_watcher_class() {
    return pyutil::import_module((pyutil::package_name() + ".watcher").c_str()).attr("FileWatcher");
}

py::object debugger_bridge() {
    if (!debugger::backend::debugger_active()) return py::none();
    try {
        return debugger::bridge_module().attr("PydevdBridge")();
    } catch (py::error_already_set& e) {
        // A back end without a module the bridge patches: the program runs without a bridge.
        if (!e.matches(PyExc_ImportError)) throw;
        return py::none();
    }
}

py::object make_frame_instrumenter(py::handle core, py::handle bridge) {
    return frame_reload::frame_reload_module().attr("FrameInstrumenter")(
        py::arg("core") = core, py::arg("debugger") = bridge);
}

py::object make_frame_reload_manager(py::handle core, py::handle bridge, py::handle instrumenter) {
    return frame_reload::frame_reload_module().attr("FrameReloadManager")(
        core, py::arg("debugger") = bridge, py::arg("frame_instrumenter") = instrumenter);
}

py::object make_integrations(py::handle core) {
    return integrations::make_plugin_manager(core);
}

void announce_import(py::handle core, py::handle module) {
    integrations::announce_import(core.attr("integrations"), module);
}

bool web_service_available() {
    return api::service_available();
}

void register_run(py::handle core) {
    api::register_run(core);
}

}  // namespace tolcore::core
