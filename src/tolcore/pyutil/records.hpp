// The methods that ClassBuilder::build_record gives a record class: __init__ (the fields in
// order, positional or by keyword, defaults and factories applied, then __post_init__),
// __repr__ and __eq__, as a dataclass has them, with __hash__ None. They read the class's
// `__record_fields__`, one tuple per field: (name, init, repr, has default, default, factory).
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "tolcore/pyutil/classes.hpp"

namespace tolcore::pyutil {

namespace py = pybind11;

// The `__record_fields__` entry of one field.
py::tuple record_field_spec(const std::string& name, const FieldOptions& options);

// Puts the record methods, bound with `scope`, into the namespace `ns`; without `eq`, records
// are compared (and hashed) by identity.
void add_record_methods(py::handle scope, py::dict& ns, bool eq);

}  // namespace tolcore::pyutil
