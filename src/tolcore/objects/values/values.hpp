// The function, variable and collection kinds as Python sees them: the module
// tolvane.tolcore.objects.values, whose export list is the kinds' registration order.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

// tolvane.tolcore.objects.values
py::module_ values_module();

}  // namespace tolcore::objects
