// The logger's companions: the buffered upload handler with its record sender, and the console
// and log-file formatter. Each class is made for the logger module when it is first asked for
// (they need the logging library, which the start does not load); the caller binds it.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::utils {

namespace py = pybind11;

// RecordSender: sends a batch of records to the engine's registered run.
py::object make_record_sender_class(py::module_& m);

// BufferedHandler (a logging.handlers.BufferingHandler); its sender is the module's RecordSender.
py::object make_buffered_handler_class(py::module_& m);

// LogFormatter (a logging.Formatter) measuring from `start_time` (time.time() of the module's
// load).
py::object make_log_formatter_class(py::module_& m, py::handle start_time);

}  // namespace tolcore::utils
