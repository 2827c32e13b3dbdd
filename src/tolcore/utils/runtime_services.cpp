/*
 * Passes each call straight to the diagnostics, core or api layer and keeps no state, so answers
 * are as current as those layers give them. Only the check for a registered run combines two
 * calls.
 */
#include "tolcore/utils/runtime_services.hpp"

#include "tolcore/api/enums.hpp"
#include "tolcore/core/locator.hpp"
#include "tolcore/diagnostics/crash_reports.hpp"
#include "tolcore/diagnostics/test_context.hpp"
#include "tolcore/pyutil/errors.hpp"

namespace tolcore::utils::runtime_services {

py::object test_context() {
    return diagnostics::test_context();
}

py::object current_test_kind() {
    return diagnostics::current_test_kind();
}

bool no_anonymize() {
    return diagnostics::no_anonymize();
}

bool debug_logging() {
    return diagnostics::debug_logging();
}

bool test_kind_is(const char* value) {
    return diagnostics::test_kind_is(value);
}

bool ordinary_run() {
    return diagnostics::ordinary_run();
}

void report_exception(py::handle exc) {
    diagnostics::report_exception(exc);
}

bool engine_ready() {
    return core::engine_ready();
}

py::object engine() {
    return core::engine();
}

bool run_registered() {
    // The order matters: `engine()` raises when no engine is published, and the short circuit
    // turns that case into false.
    return engine_ready() && pyutil::truth(engine().attr("is_ready")());
}

py::object log_level(const char* name) {
    return api::log_level(name);
}

}  // namespace tolcore::utils::runtime_services
