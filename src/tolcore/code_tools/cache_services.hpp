// The services of other subsystems that the persistent cache uses, behind one small interface:
// the engine logger's named children, the diagnostics test context and the test harness.
//
// - child_logger(name): the engine logger's get_child(name), whose messages are prefixed
//   "(name) ".
// - is_test_run() / is_unit_test_run(): the test context's test_kind is set / is TestKind.unit.
// - record_cache_load(name, path): the shared test harness's on_cache_load(name, path).
// The cache calls only the functions below: this file's source is the one place in code_tools
// that reaches the diagnostics subsystem above it.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "tolcore/utils/log_record.hpp"

namespace tolcore::code_tools::cache_services {

namespace py = pybind11;

// The logger a cache logs through, called as `info(msg)`, `warning(msg, exc_info=True)` and
// `error(msg, exc_info=True)`.
py::object child_logger(const std::string& name);

// Logs `msg` on the cache's own `logger` (a child logger) through the method of `severity`;
// with `error`, that exception is the one being handled while the logger runs, so that the
// record carries its traceback (from warning on, the levels that take exc_info).
void log_to(py::handle logger, utils::Severity severity, py::handle msg,
            const py::error_already_set* error = nullptr);

// One of the engine's own test runs is active.
bool is_test_run();
// A test run of the kind "unit" is active: load failures are raised again.
bool is_unit_test_run();

// Tells the test harness that the cache `cache_name` served an entry for `path`.
void record_cache_load(py::handle cache_name, py::handle path);

}  // namespace tolcore::code_tools::cache_services
