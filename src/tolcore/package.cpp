#include "tolcore/package.hpp"

#include "tolcore/api/package.hpp"
#include "tolcore/cli/cli.hpp"
#include "tolcore/core/locator.hpp"
#include "tolcore/diagnostics/package.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/settings/quillset/package.hpp"
#include "tolcore/support/dataclasses.hpp"
#include "tolcore/support/descriptors.hpp"
#include "tolcore/utils/package.hpp"
#include "tolcore/watcher/package.hpp"

namespace tolcore {

void package_body(py::module_& package) {
    pyutil::begin_package(package);
    // Every submodule exists from the package's start. The settings library comes first: it is
    // the lowest layer, and where `typing` lacks get_args/get_origin it installs the fallbacks
    // that typing's own constructs (TypedDict, used by the code tools) then rely on.
    settings::quillset::quillset_package();
    utils::utils_modules();
    support::dataclasses_module();
    support::descriptors_module();
    diagnostics::diagnostics_package();
    api::api_package();
    core::core_package();
    watcher::watcher_module();
    // from .cli import *
    pyutil::export_all(package, cli::cli_module());
}

}  // namespace tolcore
