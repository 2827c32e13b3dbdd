// `NamedLogger`: a component's logger, the shared logger with the component's name before each
// message. A dataclass (fields `name` and `logger`), which costs more to make than the rest of
// the logger module: the module makes it on first use.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::utils {

namespace py = pybind11;

// Makes the class for the logger module `m` (not bound there; the caller binds it).
py::object make_named_logger_class(py::module_& m);

// A NamedLogger of class `cls` named `name` that stands for a child of the shared logger before
// that exists: its `logger` is the shared one from its first read, which makes it.
py::object make_pending_child(py::handle cls, py::handle name);

}  // namespace tolcore::utils
