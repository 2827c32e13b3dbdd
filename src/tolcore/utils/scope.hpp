// Python context-manager classes whose entry and exit are C++ functions.
//
// The instance carries whatever the entry records (as attributes of `self`); the exit runs
// whether the body finished or raised and never swallows the body's exception.
#pragma once

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>

#include <functional>

namespace tolcore::utils {

namespace py = pybind11;

using ScopeEnter = std::function<void(py::object self)>;
using ScopeExit = std::function<void(py::object self)>;

// A class `name` in `module`, built without constructor arguments; `with cls():` runs the two.
// `__enter__` returns None, like the engine's other scopes.
py::object scope_class(py::handle module, const char* name, const char* doc, ScopeEnter enter,
                       ScopeExit exit);

}  // namespace tolcore::utils
