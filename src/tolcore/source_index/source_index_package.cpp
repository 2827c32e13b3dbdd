#include "tolcore/source_index/source_index_package.hpp"

#include "tolcore/pyutil/modules.hpp"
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

void body(py::module_& m) {
    sm::source_model_module();
    register_import_nodes();
    sm::set_root_path_function(&root_path);

    bind_import_classes(m);
    bind_module_node_classes(m);
    add_sources_cache_class(m);
    bind_index_class(m);
}

}  // namespace

py::module_ source_index_module() {
    return pyutil::submodule("source_index", &body, pyutil::ModuleForm::package);
}

}  // namespace tolcore::source_index
