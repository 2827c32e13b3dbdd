// Terminal colours: a text wrapped in a 24-bit foreground colour sequence and a reset.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::utils {

namespace py = pybind11;

// "\x1b[38;2;R;G;Bm" + text + "\x1b[0m", each piece formatted with format(value, "").
// Components are read by index 0, 1, 2 before the text is formatted; nothing is validated.
py::str colorize(py::handle text, py::handle color);

// tolvane.tolcore.utils.colors
py::module_ colors_module();

}  // namespace tolcore::utils
