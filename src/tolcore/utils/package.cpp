#include "tolcore/utils/package.hpp"

#include "tolcore/pyutil/modules.hpp"
#include "tolcore/utils/colors.hpp"
#include "tolcore/utils/platform.hpp"

namespace tolcore::utils {

py::module_ utils_package() {
    return pyutil::submodule("utils", [](py::module_&) {
        platform_module();
        colors_module();
    }, pyutil::ModuleKind::package);
}

}  // namespace tolcore::utils
