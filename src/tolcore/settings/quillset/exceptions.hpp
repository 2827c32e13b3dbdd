// quillset.exceptions: the settings library's errors, rooted at QuillsetError.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::settings::quillset {

namespace py = pybind11;

// tolvane.tolcore.quillset.exceptions
py::module_ exceptions_module();

}  // namespace tolcore::settings::quillset
