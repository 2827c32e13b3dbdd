// The public views that user hooks receive: objects and actions.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::public_api {

namespace py = pybind11;

// tolvane.tolcore.public
py::module_ public_module();

}  // namespace tolcore::public_api
