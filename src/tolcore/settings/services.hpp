// What the settings use of the subsystems above them, behind one small interface: the public
// view classes (config binds `Action` on first use) and the terminal colours (constants colours
// the logo and re-exports `colorize`). The rest of settings calls only the functions below, so
// this file's source is the one place in the folder that includes utils/ or public/.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::settings::services {

namespace py = pybind11;

// The public view class `name` ("Action", ...), made on first use.
py::object public_view_class(const char* name);

// The function utils.colors.colorize, and a call of it: `text` in the 24-bit colour `colour`.
py::object colorize_function();
py::str colorize(py::handle text, py::handle colour);

}  // namespace tolcore::settings::services
