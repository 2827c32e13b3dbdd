#include "tolcore/core/services.hpp"

#include "tolcore/core/standins.hpp"
#include "tolcore/diagnostics/crash_reports.hpp"
#include "tolcore/diagnostics/test_context.hpp"
#include "tolcore/diagnostics/test_harness.hpp"
#include "tolcore/frame_reload/frame_reload_module.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"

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
    return py::none();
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
    return standins::plugin_manager(core);
}

bool web_service_available() {
    return false;
}

void register_run(py::handle core) {
    standins::register_run_without_service(core);
}

}  // namespace tolcore::core
