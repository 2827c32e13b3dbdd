/*
 * Registers the core package with a body that makes the locator and error modules at once and only
 * declares the other four.
 */
#include "tolcore/core/core_package.hpp"

#include "tolcore/core/engine.hpp"
#include "tolcore/core/errors.hpp"
#include "tolcore/core/import_hooks.hpp"
#include "tolcore/core/locator.hpp"
#include "tolcore/core/memento.hpp"
#include "tolcore/core/patcher.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::core {

namespace {

void body(py::module_&) {
    locator_module();
    errors_module();
    declare_patcher_module();
    declare_memento_module();
    declare_import_hooks_module();
    // Declared, not made: making the engine module would load the project's configuration.
    declare_engine_module();
}

}  // namespace

py::module_ core_package() {
    return pyutil::submodule("core", &body, pyutil::ModuleForm::package);
}

}  // namespace tolcore::core
