// Small Python helpers shared by the cache's units: the test for a method a subclass did not
// override, and the record field that the constructor does not take.
#pragma once

#include <pybind11/pybind11.h>

#include "tolcore/pyutil/classes.hpp"

namespace tolcore::code_tools::cache_support {

namespace py = pybind11;

// True when `type(obj).<attribute>` is still `original`, the object the base class put there
// (a subclass that overrides the attribute gets its own called the ordinary way).
bool inherited(py::handle obj, py::handle attribute, PyObject* original);

// A record field that the constructor does not take.
pyutil::FieldOptions later_field(py::object default_value = py::object(), bool repr = true);

}  // namespace tolcore::code_tools::cache_support
