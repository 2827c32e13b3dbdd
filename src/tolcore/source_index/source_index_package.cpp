#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tolcore/core/locator.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/source_index/imports.hpp"
#include "tolcore/source_index/index.hpp"
#include "tolcore/source_index/python.hpp"
#include "tolcore/source_model/python.hpp"

namespace tolcore::source_index {

namespace sm = source_model;

namespace {

std::string root_path(const Symbol& root) {
    auto* table = dynamic_cast<const ModuleSymbol*>(&root);
    return table ? table->path : std::string();
}

py::set table_set(const std::vector<std::shared_ptr<ModuleSymbol>>& tables) {
    py::set result;
    for (const auto& t : tables) result.add(py::cast(t));
    return result;
}

void body(py::module_& m) {
    sm::source_model_module();
    register_import_nodes();
    sm::set_root_path_function(&root_path);
    py::module_ model = sm::source_model_module();

    py::class_<ModuleNode, sm::BlockNode, std::shared_ptr<ModuleNode>> module_node(m, "ModuleNode");
    module_node.attr("type_name") = "Module";
    module_node.attr("ast_types") = py::make_tuple(py::module_::import("ast").attr("Module"));
    module_node.attr("ast_types") = py::list(module_node.attr("ast_types"));
    sm::record_node_class(module_node, sm::NodeKind::Module);
    module_node
        .def(py::init([](py::handle path, py::handle module_name) {
                 // A node made outside the index (a reload's sandbox) belongs to the engine's.
                 auto index =
                     core::engine().attr("source_index").cast<std::shared_ptr<SourceIndex>>();
                 return ModuleNode::make(sm::path_text(path), py::str(module_name), index);
             }),
             py::arg("path"), py::arg("module_name"))
        .def_property_readonly("path", [](const ModuleNode& n) { return sm::make_path(n.path); })
        .def_readonly("module_name", &ModuleNode::module_name)
        .def_property_readonly("source_index", [](const ModuleNode& n) { return n.index(); })
        .def_readonly("lock", &ModuleNode::lock)
        .def_readonly("processing", &ModuleNode::processing)
        .def("read_lines", [](const ModuleNode& n) { return n.read_lines()->list(); })
        .def("add_reference", &ModuleNode::add_reference, py::arg("full_name"))
        .def("preprocess", &ModuleNode::preprocess)
        .def("register", &ModuleNode::register_table)
        .def("process", &ModuleNode::process)
        .def("add_foreign_symbol", &ModuleNode::add_foreign_symbol)
        .def("collect_exports", &ModuleNode::collect_exports)
        .def("resolve_relative", &ModuleNode::resolve_relative, py::arg("level"))
        .def("save_cache", &ModuleNode::save_cache)
        .def("load_cache", &ModuleNode::load_cache)
        .def("__eq__",
             [](const ModuleNode& n, py::handle other) {
                 return py::isinstance<ModuleNode>(other) &&
                        py::cast<const ModuleNode&>(other).module_name == n.module_name;
             })
        .def("__hash__", [](const ModuleNode& n) { return py::hash(py::str(n.module_name)); })
        .def("__str__", [](const ModuleNode& n) { return n.module_name; });

    py::class_<sm::ModuleSpan, sm::BlockSpan, std::shared_ptr<sm::ModuleSpan>> module_span(
        module_node, "SpanType");
    sm::pickle_span<sm::ModuleSpan>(module_span);
    module_span
        .def(py::init([](py::handle lines) {
                 return std::make_shared<sm::ModuleSpan>(FileLines::from_list(lines));
             }),
             py::arg("file_lines"))
        .def_property_readonly("full_lines", [](sm::ModuleSpan& s) { return s.file_lines->list(); })
        .def_property_readonly("full_source",
                               [](sm::ModuleSpan& s) { return py::str(s.full_source()); });

    py::class_<ModuleSymbol, sm::BlockSymbol, std::shared_ptr<ModuleSymbol>>(module_node,
                                                                             "SymbolType")
        .def(py::init([](py::handle path, std::string name, std::string full_name,
                         std::shared_ptr<SourceSpan> span, std::string kind) {
                 auto table = std::make_shared<ModuleSymbol>(sm::path_text(path), std::move(name),
                                                             std::move(full_name), std::move(span),
                                                             std::move(kind));
                 table->record_file();
                 return table;
             }),
             py::arg("path"), py::arg("name"), py::arg("full_name"), py::arg("span"),
             py::arg("kind"))
        .def_property_readonly("path", [](const ModuleSymbol& t) { return sm::make_path(t.path); })
        .def_readwrite("from_cache", &ModuleSymbol::from_cache)
        .def_readonly("path_hash", &ModuleSymbol::path_hash)
        .def_readonly("content_hash", &ModuleSymbol::content_hash)
        .def_readonly("mtime", &ModuleSymbol::mtime)
        .def_readonly("mtime_ns", &ModuleSymbol::mtime_ns)
        .def_readonly("size", &ModuleSymbol::size)
        .def_property_readonly("is_modified", &ModuleSymbol::is_modified)
        .def_property_readonly("exports",
                               [](const ModuleSymbol& t) {
                                   py::dict result;
                                   for (const auto& [name, symbol] : t.exports)
                                       result[py::str(name)] = symbol;
                                   return result;
                               })
        .def_property_readonly(
            "references",
            [](const ModuleSymbol& t) { return py::set(py::cast(t.references().items())); })
        .def_property_readonly(
            "imports", [](const ModuleSymbol& t) { return py::set(py::cast(t.imports().items())); })
        .def("stored_state", &ModuleSymbol::stored_state)
        .def_static(
            "from_stored_state",
            [](py::handle state) {
                return ModuleSymbol::from_stored_state(state, FileLines::make_empty());
            },
            py::arg("state"));

    py::class_<ImportNode, sm::AstNode, std::shared_ptr<ImportNode>> import_node(m, "ImportNode");
    import_node.attr("type_name") = "Import";
    import_node.attr("ast_types") =
        py::list(py::make_tuple(py::module_::import("ast").attr("Import")));
    sm::record_node_class(import_node, sm::NodeKind::Import);
    import_node.def_property_readonly("names",
                                      [](const ImportNode& n) { return py::cast(n.names); });

    py::class_<ImportFromNode, sm::AstNode, std::shared_ptr<ImportFromNode>> from_node(
        m, "ImportFromNode");
    from_node.attr("type_name") = "ImportFrom";
    from_node.attr("ast_types") =
        py::list(py::make_tuple(py::module_::import("ast").attr("ImportFrom")));
    sm::record_node_class(from_node, sm::NodeKind::ImportFrom);
    from_node.def_readonly("from_module", &ImportFromNode::from_module)
        .def_property_readonly("names", [](const ImportFromNode& n) { return py::cast(n.names); });

    py::class_<ImportedName, sm::NamedNode, std::shared_ptr<ImportedName>> imported(m,
                                                                                    "ImportedName");
    imported.attr("type_name") = "Imported";
    sm::record_node_class(imported, sm::NodeKind::ImportedName);
    imported.def_readonly("from_module", &ImportedName::from_module)
        .def_readonly("name", &ImportedName::alias)
        .def_readonly("line", &ImportedName::line);

    py::dict registry = model.attr("NODE_CLASSES");
    registry[py::module_::import("ast").attr("Import")] = import_node;
    registry[py::module_::import("ast").attr("ImportFrom")] = from_node;
    registry[py::module_::import("ast").attr("Module")] = module_node;

    add_sources_cache_class(m);

    auto table_or_none = [](const std::shared_ptr<ModuleSymbol>& t) -> py::object {
        return t ? py::cast(t) : py::none();
    };
    py::class_<SourceIndex, std::shared_ptr<SourceIndex>>(m, "SourceIndex")
        .def(py::init([](py::object core) { return SourceIndex::make(std::move(core)); }),
             py::arg("core") = py::none())
        .def_readonly("core", &SourceIndex::core)
        .def_readonly("cache", &SourceIndex::cache)
        .def_property_readonly("modules_by_path",
                               [](const SourceIndex& i) {
                                   py::dict result;
                                   for (const auto& [path, node] : i.modules_by_path.entries())
                                       result[py::str(path)] = node;
                                   return result;
                               })
        .def_property_readonly("symbols_by_path",
                               [](const SourceIndex& i) {
                                   py::dict result;
                                   for (const auto& [path, t] : i.symbols_by_path.entries())
                                       result[py::str(path)] = t;
                                   return result;
                               })
        .def_property_readonly("paths_by_name",
                               [](const SourceIndex& i) {
                                   py::dict result;
                                   for (const auto& [name, path] : i.paths_by_name.entries())
                                       result[py::str(name)] = path;
                                   return result;
                               })
        .def(
            "add",
            [](SourceIndex& i, py::handle path, py::handle name) {
                return i.add(sm::path_text(path), py::str(name));
            },
            py::arg("path"), py::arg("module_name"))
        .def("register", &SourceIndex::register_table, py::arg("table"))
        .def(
            "get",
            [=](const SourceIndex& i, py::handle path) {
                return table_or_none(i.get(sm::path_text(path)));
            },
            py::arg("path"))
        .def("__getitem__",
             [](const SourceIndex& i, py::handle path) {
                 auto t = i.get(sm::path_text(path));
                 if (!t) throw py::key_error(py::repr(path).cast<std::string>());
                 return t;
             })
        .def(
            "find_module_by_name",
            [](const SourceIndex& i, py::handle name) -> py::object {
                auto n = i.find_module_by_name(py::str(name));
                return n ? py::cast(n) : py::none();
            },
            py::arg("name"))
        .def(
            "find_symbol_by_name",
            [=](const SourceIndex& i, py::handle name) {
                return table_or_none(i.find_symbol_by_name(py::str(name)));
            },
            py::arg("name"))
        .def(
            "importers_of",
            [](const SourceIndex& i, const Symbol& module) {
                return table_set(i.importers_of(module.full_name()));
            },
            py::arg("module"))
        .def(
            "referrers_of",
            [](const SourceIndex& i, py::handle name) { return i.referrers_of(py::str(name)); },
            py::arg("full_name"))
        .def("clear", &SourceIndex::clear)
        .def("stage", &SourceIndex::stage, py::arg("table"))
        .def(
            "staged",
            [=](const SourceIndex& i, py::handle path) {
                return table_or_none(i.staged(sm::path_text(path)));
            },
            py::arg("path"))
        .def(
            "commit", [](SourceIndex& i, py::handle path) { return i.commit(sm::path_text(path)); },
            py::arg("path"))
        .def(
            "discard",
            [](SourceIndex& i, py::handle path) { return i.discard(sm::path_text(path)); },
            py::arg("path"));
}

}  // namespace

py::module_ source_index_module() {
    return pyutil::submodule("source_index", &body, pyutil::ModuleForm::package);
}

}  // namespace tolcore::source_index
