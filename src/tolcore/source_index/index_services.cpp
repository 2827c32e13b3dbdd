/*
 * Looks up Python attributes of the engine, the test context and the test harness afresh on each
 * call, keeping no state of its own.
 */
#include "tolcore/source_index/index_services.hpp"

#include "tolcore/core/locator.hpp"
#include "tolcore/diagnostics/test_context.hpp"
#include "tolcore/diagnostics/test_harness.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::source_index::index_services {

py::object engine_source_index() {
    return core::engine().attr("source_index");
}

py::object published_source_index() {
    py::object core = core::published_engine();
    // None also results when the engine has no `source_index` attribute.
    return core.is_none() ? core : py::getattr(core, "source_index", py::none());
}

bool source_processing_must_fail() {
    // Any value but None counts as set, False included.
    return !diagnostics::test_context().attr("hooks").attr("fail_source_processing").is_none();
}

void on_deferred_build(const std::string& path) {
    py::dict context;
    // The log record gets the anonymised path, the harness the real one.
    context["path"] = utils::anonymize_path(py::str(path));
    utils::log_info(py::str("Building the source model of a loaded module"), context);
    diagnostics::test_harness().attr("on_deferred_build")(py::str(path));
}

}  // namespace tolcore::source_index::index_services
