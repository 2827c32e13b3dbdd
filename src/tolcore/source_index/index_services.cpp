#include "tolcore/source_index/index_services.hpp"

#include "tolcore/core/locator.hpp"
#include "tolcore/diagnostics/test_context.hpp"

namespace tolcore::source_index::index_services {

py::object engine_source_index() {
    return core::engine().attr("source_index");
}

bool source_processing_must_fail() {
    return !diagnostics::test_context().attr("hooks").attr("fail_source_processing").is_none();
}

}  // namespace tolcore::source_index::index_services
