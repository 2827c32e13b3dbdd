// The settings library's package, tolvane.tolcore.quillset: its body brings up every module of
// the library and binds their public names in the package. The package is made on its first use
// (an import, or the engine's first need of one of its classes): its generic classes need
// `typing`, which a start does without.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::settings::quillset {

namespace py = pybind11;

// Declares the package, made on its first import.
void declare_quillset_package();

// tolvane.tolcore.quillset, made now when it does not exist yet.
py::module_ quillset_package();

}  // namespace tolcore::settings::quillset
