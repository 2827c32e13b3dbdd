// Whether a value keeps another as one of its parts, as an object keeps what one of its methods
// made and handed out (an argument parser the sub-command action that `add_subparsers()` gave,
// that action the parser of each `add_parser(...)`): what the program then does to the part it
// does to the whole. The kept values of a reload (kept_values.hpp) make such a whole anew when
// the save makes the part anew.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tolcore::objects {

// Whether `part` (by identity) is an entry of the own attribute mapping of `whole`, or an item
// of a list, tuple or dictionary (its values) that such an entry holds. Read without
// running any code of the program's; a value without an attribute mapping holds no part.
bool holds_as_part(py::handle whole, py::handle part);

}  // namespace tolcore::objects
