// The record-class machinery of the running interpreter under one fixed module name.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::support {

namespace py = pybind11;

// tolvane.tolcore.support.dataclasses: `dataclasses_version` (the interpreter's minor version)
// and every entry of the interpreter's own `dataclasses` module (dataclass, field, fields,
// make_dataclass, MISSING, _FIELDS, ...) as the very same objects, except the entries that make
// a module's identity, so that this module keeps its own name and `__spec__`. The standard module
// is imported on the first read of one of its names (or dir()), not at the start; its import
// failure propagates to that read, and the next read tries again: there is no fallback.
py::module_ dataclasses_module();

}  // namespace tolcore::support
