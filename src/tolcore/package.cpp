#include "tolcore/package.hpp"

#include "tolcore/api/package.hpp"
#include "tolcore/cli/cli.hpp"
#include "tolcore/code_tools/ast_tools.hpp"
#include "tolcore/code_tools/cache.hpp"
#include "tolcore/code_tools/code_objects.hpp"
#include "tolcore/code_tools/source_text.hpp"
#include "tolcore/core/locator.hpp"
#include "tolcore/debugger/package.hpp"
#include "tolcore/diagnostics/package.hpp"
#include "tolcore/frame_reload/frame_reload_module.hpp"
#include "tolcore/integrations/package.hpp"
#include "tolcore/objects/package.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/settings/config.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/settings/environ.hpp"
#include "tolcore/settings/quillset/package.hpp"
#include "tolcore/source_index/line_mapping.hpp"
#include "tolcore/source_index/source_index_package.hpp"
#include "tolcore/source_model/source_model_module.hpp"
#include "tolcore/support/dataclasses.hpp"
#include "tolcore/support/descriptors.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/colors.hpp"
#include "tolcore/utils/common.hpp"
#include "tolcore/utils/frames.hpp"
#include "tolcore/utils/logger.hpp"
#include "tolcore/utils/package.hpp"
#include "tolcore/utils/platform.hpp"
#include "tolcore/utils/polling.hpp"
#include "tolcore/utils/trace.hpp"
#include "tolcore/utils/trace_control.hpp"
#include "tolcore/utils/word_lists.hpp"
#include "tolcore/watcher/package.hpp"

namespace tolcore {

namespace {

// The `utils` package first brings up the eight modules that other subsystems reach as its
// attributes, in this order (two of them, and the cache, are the code tools' modules), then the
// rest of its modules.
void bring_up_utils() {
    utils::utils_package();
    code_tools::ast_tools_module();
    code_tools::code_objects_module();
    utils::platform_module();
    utils::trace_control_module();
    utils::trace_module();
    code_tools::source_text_module();
    utils::frames_module();
    utils::common_module();

    utils::colors_module();
    utils::word_lists_module();
    utils::anonymizer_module();
    utils::logger_module();
    utils::polling_package();
    code_tools::cache_module();
}

// What the command line stands on: the product constants, the public views, the configuration
// base and the environment settings.
void bring_up_engine_modules() {
    settings::constants_module();
    public_api::public_module();
    settings::config_module();
    settings::environ_module();
}

// The source model and index and the object tree come up when the engine first needs them, or
// on their first import or read: a supervisor, or a command that runs no program, never does.
void declare_model_modules(py::module_& package) {
    using pyutil::ModuleForm;
    pyutil::declare_lazy_submodule("source_model", &source_model::source_model_module);
    pyutil::declare_lazy_submodule("source_index", &source_index::source_index_module,
                                   ModuleForm::package);
    pyutil::declare_lazy_submodule("source_index.line_mapping", &source_index::line_mapping_module);
    pyutil::declare_lazy_submodule("objects", &objects::objects_package, ModuleForm::package);
    pyutil::lazy_attributes(package, {"source_model", "source_index", "objects"},
                            [](py::module_&, std::string_view name) -> py::object {
                                return pyutil::lazy_submodule(std::string(name));
                            });
}

}  // namespace

void package_body(py::module_& package) {
    pyutil::begin_package(package);
    // Every submodule exists from the package's start (what costs at start and is not needed
    // then, each module makes on first use), but for the lazy ones: the settings library, the
    // integrations and the command line, made on their first import or need.
    settings::quillset::declare_quillset_package();
    bring_up_utils();
    support::dataclasses_module();
    support::descriptors_module();
    diagnostics::diagnostics_package();
    api::api_package();
    core::core_package();
    watcher::watcher_module();
    bring_up_engine_modules();
    declare_model_modules(package);
    // The frame reloader's classes and the plug-ins' kinds derive from the object tree's.
    integrations::declare_integrations_package();
    pyutil::lazy_submodule_needs("integrations", &objects::objects_package);
    frame_reload::declare_frame_reload_module();
    pyutil::lazy_submodule_needs("frame_reload", &objects::objects_package);
    // from .cli import *: the command line is made on first use (its command classes are
    // dataclasses), so a plain import of the package does not pay for it.
    cli::declare_cli_module();
    debugger::declare_bridge_module();
    pyutil::lazy_attributes(package, cli::exported_names(),
                            [](py::module_&, std::string_view name) -> py::object {
                                return cli::cli_module().attr(py::str(name.data(), name.size()));
                            });
}

}  // namespace tolcore
