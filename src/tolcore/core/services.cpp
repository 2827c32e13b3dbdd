#include "tolcore/core/services.hpp"

#include "tolcore/api/registration.hpp"
#include "tolcore/diagnostics/crash_reports.hpp"
#include "tolcore/diagnostics/test_context.hpp"
#include "tolcore/diagnostics/test_harness.hpp"
#include "tolcore/integrations/manager.hpp"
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
