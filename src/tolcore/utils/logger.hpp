// The engine logger (`utils.logger_module`): one facade, `logger`, over an inner `logging`
// logger of its own, with a buffered upload handler, a console handler (silent outside test
// runs) and, in test runs, a log file.
//
// Records name the code that called the facade: the innermost Python frame when Python calls
// it, the C++ call site when the engine does (a C++ engine has no frames to walk).
#pragma once

#include <pybind11/pybind11.h>

#include <source_location>

namespace tolcore::utils {

namespace py = pybind11;

// tolvane.tolcore.utils.logger_module
py::module_ logger_module();

// The shared `Logger`.
py::object logger();

using Where = std::source_location;

// logger.log(level, msg, context, exc_info), naming the C++ caller.
void log(py::handle level, py::handle msg, py::object context = py::none(), bool exc_info = false,
         Where where = Where::current());
void log_debug(py::handle msg, py::object context = py::none(), Where where = Where::current());
void log_info(py::handle msg, py::object context = py::none(), Where where = Where::current());
void log_warning(py::handle msg, py::object context = py::none(), bool exc_info = false,
                 Where where = Where::current());
void log_error(py::handle msg, py::object context = py::none(), bool exc_info = false,
               Where where = Where::current());
void log_critical(py::handle msg, py::object context = py::none(), bool exc_info = false,
                  Where where = Where::current());
// Prints the text (in red on the real standard error with `print_error`), then logs it at MSG.
void log_message(py::handle msg, py::object context = py::none(), bool print_error = false,
                 Where where = Where::current());

}  // namespace tolcore::utils
