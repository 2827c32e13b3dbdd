// quillset.environ: settings read once from the process environment (EnvVar, ComputedEnvVar,
// EnvGroup, the root Environ) and exported as a mapping, a file or into os.environ.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::settings::quillset {

namespace py = pybind11;

// tolvane.tolcore.quillset.environ
py::module_ quillset_environ_module();

}  // namespace tolcore::settings::quillset
