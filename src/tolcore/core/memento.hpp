// The memento base (tolvane.tolcore.core.memento): a piece of program state saved when a frame
// of an instrumented module starts, put back when the frame restarts with new code (`restore`)
// or let go when it ends (`cleanup`). The integrations supply the concrete mementos, dataclasses
// derived from `Memento`; the base has no fields and only logs each moment at INFO: "Creating
// memento" right after construction, "Restoring memento", "Cleaning up memento".
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::core {

namespace py = pybind11;

// Declares the lazy module tolvane.tolcore.core.memento (the core package does this).
void declare_memento_module();

// tolvane.tolcore.core.memento, made now when it is not made yet.
py::module_ memento_module();

}  // namespace tolcore::core
