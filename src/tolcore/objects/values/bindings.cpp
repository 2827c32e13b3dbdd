// What Python sees of the value kinds: their classes in tolvane.tolcore.objects.values, each with
// its nested action classes, and the module's export list in registration order.
#include <pybind11/stl.h>

#include "tolcore/objects/base/kind_bindings.hpp"
#include "tolcore/objects/package.hpp"
#include "tolcore/objects/values/function.hpp"
#include "tolcore/objects/values/values.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::objects {

namespace {

// The classes made at the first registration, bound again by later module bodies.
using Exports = std::vector<std::pair<std::string, PyObject*>>;

void bind_function(py::module_& m, Exports& exports) {
    Kind& kind = function_kind();
    auto cls = bind_kind<Function, SymbolicObject>(m, kind);
    bind_node_constructor(cls, kind, NodeFields::with_symbol);
    cls.def_readonly("orig_code", &Function::orig_code)
        .def("get_function", &Function::get_function)
        .def("function_code", &Function::function_code)
        .def("has_code", &Function::has_code)
        .def("snapshot_code", &Function::snapshot_code)
        .def("patched_attributes", &Function::patched_attributes)
        .def("copy_attributes", &Function::copy_attributes, py::arg("source"), py::arg("names"))
        .def("code_changed", &Function::code_changed);
    bind_action<FunctionUpdate, ObjectUpdate>(kind, "Update", ActionFields::new_obj)
        .def_readonly("saved_attributes", &FunctionUpdate::saved_attributes);
    bind_action<FunctionMove, FunctionUpdate>(kind, "Move", ActionFields::new_obj);
    bind_action<FunctionAdd, ObjectAdd>(kind, "Add", ActionFields::parent);
    bind_action<FunctionDeepUpdate, ObjectDeepUpdate>(kind, "DeepUpdate", ActionFields::new_obj);
    exports.emplace_back("Function", cls.ptr());
}

void body(py::module_& m) {
    base_module();
    static Exports* exports = nullptr;
    if (!exports) {
        exports = new Exports();
        bind_function(m, *exports);
    } else {
        for (auto& [name, cls] : *exports) m.attr(name.c_str()) = py::handle(cls);
    }
    py::list all;
    for (auto& [name, cls] : *exports) all.append(name);
    m.attr("__all__") = all;
}

}  // namespace

py::module_ values_module() {
    return pyutil::submodule("objects.values", &body);
}

}  // namespace tolcore::objects
