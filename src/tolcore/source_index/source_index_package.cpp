#include "tolcore/source_index/source_index_package.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/threads.hpp"
#include "tolcore/source_index/imports.hpp"
#include "tolcore/source_index/index_classes.hpp"
#include "tolcore/source_index/module_symbol.hpp"
#include "tolcore/source_index/sources_cache.hpp"
#include "tolcore/source_model/source_model_module.hpp"

namespace tolcore::source_index {

namespace sm = source_model;

namespace {

std::string root_path(const Symbol& root) {
    auto* table = dynamic_cast<const ModuleSymbol*>(&root);
    return table ? table->path : std::string();
}

// The names that the node classes' binding makes.
const std::vector<std::string> kNodeClassNames = {"ImportNode", "ImportFromNode", "ImportedName",
                                                  "ModuleNode"};

// Leaked on purpose, for the life of the interpreter: held while the classes are bound, whose
// binding runs Python code that lets other threads in.
PyObject* binding_lock = nullptr;
bool node_classes_bound = false;

py::object bind_node_classes(py::module_& m, std::string_view name) {
    pyutil::LockHold held(py::reinterpret_borrow<py::object>(binding_lock));
    if (!node_classes_bound) {
        sm::source_model_module();
        register_import_nodes();
        bind_import_classes(m);
        bind_module_node_classes(m);
        for (const auto& made : kNodeClassNames)
            pyutil::bind_made_attribute(m, made, m.attr(made.c_str()));
        node_classes_bound = true;
    }
    return m.attr(std::string(name).c_str());
}

void body(py::module_& m) {
    sm::set_root_path_function(&root_path);
    if (!binding_lock)
        binding_lock = pyutil::import_module("threading").attr("RLock")().release().ptr();
    pyutil::lazy_attributes(m, kNodeClassNames, &bind_node_classes);
    add_sources_cache_class(m);
    bind_index_class(m);
}

}  // namespace

void need_node_classes() {
    if (node_classes_bound) return;
    // Read, not only named: the accessor gets the attribute when it is converted.
    py::object made = source_index_module().attr("ModuleNode");
}

py::module_ source_index_module() {
    return pyutil::submodule("source_index", &body, pyutil::ModuleForm::package);
}

}  // namespace tolcore::source_index
