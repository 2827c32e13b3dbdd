// The values that a `functools.cached_property` stored in the instances of its class: what its
// function returned when the attribute was first read, kept in the instance's own dictionary
// under the property's name and read from there ever after. Once the function has other code (a
// save, or its rollback) they are forgotten, as a result cache is cleared, so that the next read
// computes the value with the code the class now has, as in a fresh run; and so they are when a
// save takes the property out of its class.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

// Whether `value` is a `functools.cached_property` (by its real type).
bool is_cached_property(py::handle value);

// Forgets what `property`, when it is a `functools.cached_property` of the class `cls`, stored in
// the live instances of `cls` and of its subclasses that read it under its name (a subclass may
// define a property of its own there). Any other value, or a property that has no name yet,
// does nothing.
void forget_cached_values(py::handle property, py::handle cls);

}  // namespace tolcore::objects
