#include "tolcore/utils/package.hpp"

#include "tolcore/code_tools/ast_tools.hpp"
#include "tolcore/code_tools/cache.hpp"
#include "tolcore/code_tools/code_objects.hpp"
#include "tolcore/code_tools/source_text.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/utils/colors.hpp"
#include "tolcore/utils/platform.hpp"

namespace tolcore::utils {

py::module_ utils_package() {
    return pyutil::submodule("utils", [](py::module_&) {
        code_tools::ast_tools_module();
        code_tools::code_objects_module();
        platform_module();
        code_tools::source_text_module();
        colors_module();
        code_tools::cache_module();
    }, pyutil::ModuleKind::package);
}

}  // namespace tolcore::utils
