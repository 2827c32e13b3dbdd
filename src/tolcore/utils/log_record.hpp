// One record's road through the logging facade: the level check first (a record below the
// level costs one comparison, one that no handler takes a look at the handlers), then the named
// fields with the traceback when asked, the message reduced to ASCII, the hand-over to the inner
// logger (which names the caller from the call site), and the background flush. A record the engine
// makes before the shared logger exists is kept with what it takes from its moment and takes the
// same road once the logger is made.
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

// Whether `level` is below the facade's `min_level`: a dropped record costs this one comparison.
bool below_level(py::handle logger, py::handle level);

// Whether a record at `level` reaches a handler of the facade `logger`: its level lets the
// record through and one of its inner logger's handlers takes that level. A record that no
// handler takes is not made (the inner logger would make it and hand it to no one).
bool level_is_taken(py::handle logger, py::handle level);

// `Logger.log` of the facade `logger` with the caller given by `site`.
void log_record(py::handle logger, py::handle level, py::handle msg, py::handle context,
                bool exc_info, const CallSite& site);

// What a logging.LogRecord takes from the moment it is made.
struct RecordMoment {
    double created = 0;        // time.time()
    unsigned long thread = 0;  // threading.get_ident()
    py::object thread_name;    // threading.current_thread().name
    py::object process_name;   // the multiprocessing name, "MainProcess" without multiprocessing
    long process = 0;          // os.getpid()

    static RecordMoment now();
};

// A record logged from C++ before the shared logger exists: what `log_record` takes, the
// exception being handled when the traceback is asked for, and its moment. Held with the GIL.
// Its level is a severity: the LogLevel member (and the enumeration library under it) is read
// only when the record reaches the logger.
struct KeptRecord {
    Severity severity = Severity::info;
    py::object msg;
    py::object context;
    bool exc_info = false;
    py::object exc_type, exc_value, exc_traceback;  // sys.exc_info() then, when exc_info
    CallSite site;                                  // a C++ site: its texts are static
    RecordMoment moment;
};

KeptRecord keep_record(Severity severity, py::handle msg, py::handle context, bool exc_info,
                       const CallSite& site);

// `log_record` of a kept record: the record the inner logger builds is the one it would have
// built at the kept moment (its time, thread and process fields are those of that moment).
void hand_over_record(py::handle logger, const KeptRecord& kept);

}  // namespace tolcore::utils
