#include "tolcore/objects/package.hpp"

#include "tolcore/objects/base/kind_bindings.hpp"
#include "tolcore/objects/classes/classes.hpp"
#include "tolcore/objects/module/module.hpp"
#include "tolcore/objects/type_registry/registry.hpp"
#include "tolcore/objects/values/values.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::objects {

namespace {

void body(py::module_& package) {
    // A start needs the modules' kind; the kinds of values and classes come up with the first
    // name of theirs that is read, or with the kind registry's first question (no two of the
    // export lists share a name).
    pyutil::export_all(package, base_module());
    pyutil::export_all(package, module_model_module());
    type_registry_module();
    pyutil::declare_lazy_submodule("objects.values", &values_module);
    pyutil::declare_lazy_submodule("objects.classes", &classes_module);
    pyutil::lazy_contents(package, [](py::module_& filled) {
        pyutil::export_all(filled, values_module());
        pyutil::export_all(filled, classes_module());
        // The namespace in the export lists' order, the kind registry's: base, values, classes,
        // module.
        py::dict names = filled.attr("__dict__");
        for (py::handle name : module_model_module().attr("__all__")) {
            if (!names.contains(name)) continue;
            py::object value = names[name];
            pyutil::require(PyDict_DelItem(names.ptr(), name.ptr()));
            names[name] = value;
        }
    });
}

}  // namespace

py::module_ objects_package() {
    return pyutil::submodule("objects", &body, pyutil::ModuleForm::package);
}

}  // namespace tolcore::objects
