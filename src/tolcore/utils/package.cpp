#include "tolcore/utils/package.hpp"

#include "tolcore/code_tools/ast_tools.hpp"
#include "tolcore/code_tools/cache.hpp"
#include "tolcore/code_tools/code_objects.hpp"
#include "tolcore/code_tools/source_text.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/colors.hpp"
#include "tolcore/utils/common.hpp"
#include "tolcore/utils/frames.hpp"
#include "tolcore/utils/logger.hpp"
#include "tolcore/utils/platform.hpp"
#include "tolcore/utils/polling.hpp"
#include "tolcore/utils/trace.hpp"
#include "tolcore/utils/trace_control.hpp"
#include "tolcore/utils/word_lists.hpp"

namespace tolcore::utils {

// The package body imports the eight modules that other subsystems reach as attributes of the
// package, in this order; the rest of the package's modules are created beside it.
py::module_ utils_package() {
    return pyutil::submodule(
        "utils",
        [](py::module_&) {
            code_tools::ast_tools_module();
            code_tools::code_objects_module();
            platform_module();
            trace_control_module();
            trace_module();
            code_tools::source_text_module();
            frames_module();
            common_module();
        },
        pyutil::ModuleForm::package);
}

void utils_modules() {
    utils_package();
    colors_module();
    word_lists_module();
    anonymizer_module();
    logger_module();
    polling_package();
    code_tools::cache_module();
}

}  // namespace tolcore::utils
