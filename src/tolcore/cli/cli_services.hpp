// The command line's one door to the diagnostics layer above it: the test harness, which the
// in-process runner starts in the engine's own test runs. Nothing else in cli/ includes
// diagnostics/.
#pragma once

namespace tolcore::cli::cli_services {

// test_harness.start() when the test-mode context names a test kind; nothing otherwise.
void start_test_harness_in_test_runs();

}  // namespace tolcore::cli::cli_services
