// The engine logger (`utils.logger_module`): one facade, `logger`, over an inner `logging`
// logger of its own, with a buffered upload handler, a console handler (silent outside test
// runs) and, in test runs, a log file.
//
// The module comes up with the package, its classes and the shared `logger` on first use (they
// need the logging library, which the start does not load): the first read of one of its names,
// from Python or through the functions below. Making `logger` registers the level name "MSG"
// and the logger's signal handler; its console writes to the standard error of the module's
// load, and its formatter measures from that moment, as if it had been made then. The first use
// comes before other threads log (the engine's start makes sure of it): two first uses at once
// may each make a logger, and the one bound first is the shared one. `__all__` names them all,
// so that a star import makes and brings them too.
//
// Records name the code that called the facade (call_site.hpp); the road of one record is in
// log_record.hpp, the fast level operations in log_methods.hpp.
#pragma once

#include <pybind11/pybind11.h>

#include "tolcore/utils/call_site.hpp"

namespace tolcore::utils {

namespace py = pybind11;

// tolvane.tolcore.utils.logger_module
py::module_ logger_module();

// The shared `Logger`, made now if it does not exist yet.
py::object logger();

// logger.log(level, msg, context, exc_info) at a LogLevel member, naming the C++ caller.
void log_at_level(py::handle level, py::handle msg, py::object context = py::none(),
                  bool exc_info = false, Where where = Where::current());
void log_debug(py::handle msg, py::object context = py::none(), Where where = Where::current());
void log_info(py::handle msg, py::object context = py::none(), Where where = Where::current());
// Whether a record at info level reaches a handler now (the logger's level lets it through and
// one of its handlers takes that level): a record whose fields cost builds them only then.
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
