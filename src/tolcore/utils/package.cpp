#include "tolcore/utils/package.hpp"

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

py::module_ utils_package() {
    return pyutil::submodule("utils", [](py::module_&) {
        platform_module();
        colors_module();
        trace_control_module();
        trace_module();
        frames_module();
        common_module();
        word_lists_module();
        anonymizer_module();
        logger_module();
        polling_package();
    }, pyutil::ModuleKind::package);
}

}  // namespace tolcore::utils
