#include "tolcore/objects/package.hpp"

#include "tolcore/objects/base/module_stand_in.hpp"
#include "tolcore/objects/type_registry/registry.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::objects {

namespace {

void publish(py::module_& package, py::module_ module) {
    for (py::handle name : module.attr("__all__")) {
        py::str key = py::reinterpret_borrow<py::str>(name);
        package.attr(key) = module.attr(key);
    }
}

void body(py::module_& package) {
    // The export lists in module order: base, values, classes, module.
    publish(package, base_module());
    publish(package, module_stand_in_module());
    type_registry_module();
}

}  // namespace

py::module_ objects_package() {
    return pyutil::submodule("objects", &body, pyutil::ModuleKind::package);
}

}  // namespace tolcore::objects
