#include "tolcore/diagnostics/package.hpp"

#include "tolcore/diagnostics/crash_reports.hpp"
#include "tolcore/diagnostics/test_context.hpp"
#include "tolcore/diagnostics/test_harness.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::diagnostics {

py::module_ diagnostics_package() {
    return pyutil::submodule(
        "diagnostics",
        [](py::module_&) {
            test_harness_module();
            test_context_module();
            crash_reports_module();
        },
        pyutil::ModuleForm::package);
}

}  // namespace tolcore::diagnostics
