// A Python iterator whose items come from a C++ function, one at a time, so that a generator
// specified as lazy stays lazy (and fails at the item where it fails, not before).
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

namespace tolcore::code_tools {

namespace py = pybind11;

// `next` returns the next item, or a null object when the iteration is over; a Python error
// it raises reaches the caller of next().
using NextItem = std::function<py::object()>;

py::object lazy_iterator(NextItem next);

}  // namespace tolcore::code_tools
