// The class and member kinds as Python sees them: the module tolvane.tolcore.objects.classes,
// whose export list is the kinds' registration order.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

// tolvane.tolcore.objects.classes
py::module_ classes_module();

}  // namespace tolcore::objects
