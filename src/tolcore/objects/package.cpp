#include "tolcore/objects/package.hpp"

#include "tolcore/objects/base/kind_bindings.hpp"
#include "tolcore/objects/classes/classes.hpp"
#include "tolcore/objects/module/module.hpp"
#include "tolcore/objects/type_registry/registry.hpp"
#include "tolcore/objects/values/values.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::objects {

namespace {

void body(py::module_& package) {
    // The export lists in module order: base, values, classes, module.
    pyutil::export_all(package, base_module());
    pyutil::export_all(package, values_module());
    pyutil::export_all(package, classes_module());
    pyutil::export_all(package, module_model_module());
    type_registry_module();
}

}  // namespace

py::module_ objects_package() {
    return pyutil::submodule("objects", &body, pyutil::ModuleForm::package);
}

}  // namespace tolcore::objects
