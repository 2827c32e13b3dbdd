// One record's road through the logging facade: the level check first (a record below the
// level costs one comparison), then the named fields with the traceback when asked, the message
// reduced to ASCII, the hand-over to the inner logger (which names the caller from the call
// site), and the background flush.
#pragma once

#include <pybind11/pybind11.h>

#include "tolcore/utils/call_site.hpp"

namespace tolcore::utils {

namespace py = pybind11;

// The engine's levels, in the order of the service's LogLevel enumeration.
enum class Severity { debug, info, msg, warning, error, critical };

// "DEBUG", "INFO", "MSG", "WARNING", "ERROR", "CRITICAL": the LogLevel member names.
const char* severity_name(Severity severity);

// "debug", "info", "message", "warning", "error", "critical": the facade's method of each level
// (from warning on, the method also takes exc_info).
const char* severity_method(Severity severity);

// Forgets the LogLevel members read so far; the logger module does this when it is created, so
// that the next need reads those of its own package initialisation.
void reset_log_levels();

// The LogLevel member of `severity` (borrowed; it lives as long as the interpreter), read from
// the service's enumeration on the first need.
py::handle log_level_of(Severity severity);

// `Logger.log` of the facade `logger` with the caller given by `site`.
void log_record(py::handle logger, py::handle level, py::handle msg, py::handle context,
                bool exc_info, const CallSite& site);

}  // namespace tolcore::utils
