// quillset.secrets: settings typed at the terminal without echo while the root is built
// (SecretVar, ComputedSecretVar, SecretsGroup, the root Secrets).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::settings::quillset {

namespace py = pybind11;

// tolvane.tolcore.quillset.secrets
py::module_ secrets_module();

}  // namespace tolcore::settings::quillset
