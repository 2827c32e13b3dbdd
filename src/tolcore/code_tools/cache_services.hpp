// The services of other subsystems that the persistent cache uses, behind one small interface:
// the engine logger's named children, the diagnostics test context and the test harness.
//
// MINIMAL FORM (until the logger and the diagnostics subsystem are in the build):
//   - child_logger(name) is logging.getLogger("tolvane").getChild(name) (the real form:
//     the engine logger's get_child(name), whose messages are prefixed "(name) ");
//   - there is never a test run: is_test_run() and is_unit_test_run() are false (the real form:
//     test_context().test_kind is set / equals TestKind.unit), and record_cache_load does
//     nothing (the real form: test_harness.on_cache_load(name, path)).
// The cache calls only the functions below, so connecting the real services touches this
// file's source alone.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace tolcore::code_tools::cache_services {

namespace py = pybind11;

// The logger a cache logs through. The cache calls it as `info(msg)`, `warning(msg,
// exc_info=True)` and `error(msg, exc_info=True)`, which both forms accept.
py::object child_logger(const std::string& name);

enum class Level { info, warning, error };

// Logs `msg` on `logger`; with `error`, that exception is the one being handled while the logger
// runs, so that the record carries its traceback.
void log(py::handle logger, Level level, py::handle msg,
         const py::error_already_set* error = nullptr);

// One of the engine's own test runs is active.
bool is_test_run();
// A test run of the kind "unit" is active: load failures are raised again.
bool is_unit_test_run();

// Tells the test harness that the cache `cache_name` served an entry for `path`.
void record_cache_load(py::handle cache_name, py::handle path);

}  // namespace tolcore::code_tools::cache_services
