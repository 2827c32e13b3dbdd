// The polling wait (`utils.polling`, whose `common` module holds `wait_until`).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::utils {

namespace py = pybind11;

// tolvane.tolcore.utils.polling (package-like; binds `wait_until` from its `common`).
py::module_ polling_package();

// Calls `condition` up to `attempts` times, sleeping `interval` after each attempt that was false
// or raised; the first true result, else the last one (or RuntimeError with raise_on_timeout).
// `before_each` runs before each attempt and `on_timeout` once the attempts are used up; None for
// either does nothing.
py::object wait_until(py::object attempts, py::object interval, py::object condition,
                      py::object on_timeout, py::object before_each, py::object raise_on_timeout);

}  // namespace tolcore::utils
