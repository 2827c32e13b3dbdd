// The import nodes as Python sees them: the nodes of import statements and of the names they
// import.
#include <pybind11/stl.h>

#include "tolcore/source_index/imports.hpp"
#include "tolcore/source_index/index_classes.hpp"
#include "tolcore/source_model/model_classes.hpp"

namespace tolcore::source_index {

namespace sm = source_model;

void bind_import_classes(py::module_& m) {
    auto import_node =
        sm::node_class<ImportNode, sm::AstNode>(m, "ImportNode", "Import", sm::NodeKind::Import);
    sm::set_ast_types(import_node, {"Import"});
    import_node.def_property_readonly("names",
                                      [](const ImportNode& n) { return py::cast(n.names); });

    auto from_node = sm::node_class<ImportFromNode, sm::AstNode>(m, "ImportFromNode", "ImportFrom",
                                                                 sm::NodeKind::ImportFrom);
    sm::set_ast_types(from_node, {"ImportFrom"});
    from_node.def_readonly("from_module", &ImportFromNode::from_module)
        .def_property_readonly("names", [](const ImportFromNode& n) { return py::cast(n.names); });

    sm::node_class<ImportedName, sm::NamedNode>(m, "ImportedName", "Imported",
                                                sm::NodeKind::ImportedName)
        .def_readonly("from_module", &ImportedName::from_module)
        .def_readonly("name", &ImportedName::alias)
        .def_readonly("line", &ImportedName::line);

    sm::add_to_node_classes(import_node);
    sm::add_to_node_classes(from_node);
}

}  // namespace tolcore::source_index
