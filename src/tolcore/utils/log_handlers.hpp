// The logger's companions: the buffered upload handler with its record sender, and the console
// and log-file formatter.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::utils {

namespace py = pybind11;

// Adds BufferedHandler, RecordSender and LogFormatter to the logger module.
void add_log_handlers(py::module_& m);

}  // namespace tolcore::utils
