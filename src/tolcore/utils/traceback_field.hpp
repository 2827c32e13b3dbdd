// The "traceback" field of a log record: the exception being handled, as the interpreter shows
// it, with aliases for paths and names and without source lines or exception messages, which
// may hold secrets (records leave the machine).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::utils {

namespace py = pybind11;

// The field's text for the exception this thread is handling; "NoneType: None\n" without one.
// Causes and contexts come first, joined by the interpreter's own sentences; built-in exception
// types keep their names, every other type is named by its alias.
py::str anonymized_traceback();

// The same for an exception kept with its traceback as sys.exc_info() gave them (all None: no
// exception).
py::str anonymized_traceback(py::handle type, py::handle value, py::handle traceback);

}  // namespace tolcore::utils
