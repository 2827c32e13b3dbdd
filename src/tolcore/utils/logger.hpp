// The engine logger (`utils.logger_module`): one facade, `logger`, over an inner `logging`
// logger of its own, with a buffered upload handler, a console handler (silent outside test
// runs) and, in test runs, a log file.
//
// The module comes up with the package, its classes and the shared `logger` on first use (they
// need the logging library, which the start does not load): the first read of one of its names
// from Python, `logger()`, or bring_up_logger() below. Making `logger` registers the level name
// "MSG" and the logger's signal handler; its console writes to the standard error of the
// module's load, and its formatter measures from that moment, as if it had been made then.
// `__all__` names them all, so that a star import makes and brings them too.
//
// In an ordinary run (not a test run with a log file or a console), a record that the engine
// logs before the logger exists does not make it: it is kept, with its time, thread and call
// site, and handed to the logger in the order kept the moment the logger is made, as the
// record it would have made then; records below the level the logger will have are dropped at
// once. Whatever first needs the logger makes it, and with it every kept record reaches the
// handlers before any later one, from any thread; so does a thousand-and-first kept record. One
// making runs at a time: another thread that needs the logger meanwhile waits for it.
//
// Records name the code that called the facade (call_site.hpp); the road of one record is in
// log_record.hpp, the fast level operations in log_methods.hpp.
#pragma once

#include <pybind11/pybind11.h>

#include "tolcore/utils/call_site.hpp"
#include "tolcore/utils/log_record.hpp"

namespace tolcore::utils {

namespace py = pybind11;

// tolvane.tolcore.utils.logger_module
py::module_ logger_module();

// The shared `Logger`, made now if it does not exist yet.
py::object logger();

// Makes the shared `Logger` now unless it exists, and hands it the records kept so far. A
// thread that has the logging library already (the file watcher's start thread, once watchdog
// brought it) calls this so that the making happens there, not on the program's thread. A kept
// record that fails to hand over raises here, as its log call would have; the records after it
// stay kept for the next use.
void bring_up_logger();

// A component's logger, `logger.get_child(name)`. Asked for before the shared logger exists, it
// does not make it: the child's messages, and any read of its `logger`, make it then.
py::object child_logger(py::handle name);

// bring_up_logger() when records are kept and a run is registered: the exit path calls this
// before the handlers flush. Kept records wait for the upload handler alone, which sends nothing
// without a registered run: a process that kept nothing, or has no run to send them for, makes
// no logger for its exit, and its kept records end with it, as in that handler's buffer.
void hand_over_waiting_records();

// Whether the shared `Logger` exists (it has every record kept before it).
bool logger_is_made();

// logger.log(level, msg, context, exc_info) at the severity's LogLevel member, naming the C++
// caller.
void log_at_level(Severity severity, py::handle msg, py::object context = py::none(),
                  bool exc_info = false, Where where = Where::current());
void log_debug(py::handle msg, py::object context = py::none(), Where where = Where::current());
void log_info(py::handle msg, py::object context = py::none(), Where where = Where::current());
// Whether a record at this level passes the logger's level now; before the logger exists, the
// level it will have.
bool passes_level(Severity severity);

// The run's registration has ended without a registered run: nothing of this process will be
// uploaded. The shared logger drops its upload handler with the records it kept, a logger made
// later has none, and records that no other handler takes are no longer made.
void end_uploads();

// Whether a record at info level reaches a handler now (the logger's level lets it through and
// one of its handlers takes that level): a record whose fields cost builds them only then.
// Before the logger exists, the answer is that of the level and the handlers it will have.
bool info_is_taken();
void log_warning(py::handle msg, py::object context = py::none(), bool exc_info = false,
                 Where where = Where::current());
void log_error(py::handle msg, py::object context = py::none(), bool exc_info = false,
               Where where = Where::current());
void log_critical(py::handle msg, py::object context = py::none(), bool exc_info = false,
                  Where where = Where::current());
// Prints the text (in red on the real standard error with `print_error`), then logs it at MSG.
void log_message(py::handle msg, py::object context = py::none(), bool print_error = false,
                 Where where = Where::current());
// The same with one text to print and another to record: a notice that names the user's code in
// the clear for the user records it anonymised, as records may leave the machine.
void log_message(py::handle shown, py::handle recorded, py::object context, bool print_error,
                 Where where = Where::current());

}  // namespace tolcore::utils
