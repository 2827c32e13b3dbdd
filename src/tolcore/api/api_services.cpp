/*
 * Fetches the test-mode context anew for each call and reads one named hook from it.
 */
#include "tolcore/api/api_services.hpp"

#include "tolcore/diagnostics/test_context.hpp"

namespace tolcore::api::api_services {

py::object test_context() {
    return diagnostics::test_context();
}

py::object test_hook(const char* slot) {
    return test_context().attr("hooks").attr(slot);
}

}  // namespace tolcore::api::api_services
