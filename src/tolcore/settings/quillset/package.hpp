// The settings library's package, tolvane.tolcore.quillset: its body brings up every module of
// the library and binds their public names in the package.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::settings::quillset {

namespace py = pybind11;

// tolvane.tolcore.quillset
py::module_ quillset_package();

}  // namespace tolcore::settings::quillset
