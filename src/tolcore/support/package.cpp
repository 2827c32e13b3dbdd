#include "tolcore/support/package.hpp"

#include "tolcore/pyutil/modules.hpp"

namespace tolcore::support {

py::module_ support_package() {
    return pyutil::submodule(
        "support", [](py::module_&) {}, pyutil::ModuleForm::package);
}

}  // namespace tolcore::support
