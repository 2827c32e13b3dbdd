/*
 * Asks the diagnostics layer for the test kind on each call and starts its harness only when that
 * value is truthy.
 */
#include "tolcore/cli/cli_services.hpp"

#include <pybind11/pybind11.h>

#include "tolcore/diagnostics/test_context.hpp"
#include "tolcore/diagnostics/test_harness.hpp"
#include "tolcore/pyutil/errors.hpp"

namespace tolcore::cli::cli_services {

void start_test_harness_in_test_runs() {
    if (pyutil::truth(diagnostics::current_test_kind()))
        diagnostics::test_harness().attr("start")();
}

}  // namespace tolcore::cli::cli_services
