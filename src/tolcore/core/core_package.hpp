// The package tolvane.tolcore.core: the engine locator and the error kinds with the guards come
// up with it; the patcher, the memento base, the import hooks and the engine are its lazy
// submodules, made on their first import (none is needed before an engine is built, and the
// engine module loads the project's configuration).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::core {

namespace py = pybind11;

// tolvane.tolcore.core (package-like), with its modules.
py::module_ core_package();

}  // namespace tolcore::core
