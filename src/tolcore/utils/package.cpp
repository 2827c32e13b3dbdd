/*
 * Creates the package module with an empty body, since it binds nothing itself.
 */
#include "tolcore/utils/package.hpp"

#include "tolcore/pyutil/modules.hpp"

namespace tolcore::utils {

py::module_ utils_package() {
    return pyutil::submodule(
        "utils", [](py::module_&) {}, pyutil::ModuleForm::package);
}

}  // namespace tolcore::utils
