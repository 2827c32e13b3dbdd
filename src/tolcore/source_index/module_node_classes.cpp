// ModuleNode and its nested SpanType and SymbolType as Python sees them: the module node is an
// engine object that Python holds and drives; the table is a record Python reads.
#include <pybind11/stl.h>

#include "tolcore/source_index/index.hpp"
#include "tolcore/source_index/index_classes.hpp"
#include "tolcore/source_index/index_services.hpp"
#include "tolcore/source_model/model_classes.hpp"

namespace tolcore::source_index {

namespace sm = source_model;

// Binds the module node class into `m`, then hangs the span and symbol table classes on it as
// nested attributes, so `module_node` has to exist before either of them. pybind11 needs each base
// class bound before the class that derives from it, and refuses to register a C++ type twice. The
// package therefore brings in the source model first and calls this once, under its binding lock.
void bind_module_node_classes(py::module_& m) {
    auto module_node =
        sm::node_class<ModuleNode, sm::BlockNode>(m, "ModuleNode", "Module", sm::NodeKind::Module);
    sm::set_ast_types(module_node, {"Module"});
    // From Python only `package` can be assigned; the other attributes are read-only. `register`
    // maps to `register_table` because the Python name is a reserved word in C++.
    module_node
        .def(py::init([](py::handle path, py::handle module_name) {
                 // A node made outside the index (a reload's sandbox) belongs to the engine's.
                 auto index =
                     index_services::engine_source_index().cast<std::shared_ptr<SourceIndex>>();
                 // `py::str` applies Python's `str()` to the name, so any object with a text form
                 // is accepted. The path is kept as text too, and the `path` property makes a path
                 // object from it at each read.
                 return ModuleNode::make(sm::path_text(path), py::str(module_name), index);
             }),
             py::arg("path"), py::arg("module_name"))
        .def_property_readonly("path", [](const ModuleNode& n) { return sm::make_path(n.path); })
        .def_readonly("module_name", &ModuleNode::module_name)
        .def_readwrite("package", &ModuleNode::package)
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
                 // The type test comes first because the cast throws for an object of another
                 // class; such an object simply compares unequal. Only the name counts: two nodes
                 // named `pkg.a` are equal even with different paths, and `__hash__` uses the same
                 // name so that equal nodes share a hash.
                 return py::isinstance<ModuleNode>(other) &&
                        py::cast<const ModuleNode&>(other).module_name == n.module_name;
             })
        .def("__hash__", [](const ModuleNode& n) { return py::hash(py::str(n.module_name)); })
        .def("__str__", [](const ModuleNode& n) { return n.module_name; });

    sm::span_class<sm::ModuleSpan, sm::BlockSpan>(module_node, "SpanType")
        .def_property_readonly("full_lines", [](sm::ModuleSpan& s) { return s.file_lines->list(); })
        .def_property_readonly("full_source",
                               [](sm::ModuleSpan& s) { return py::str(s.full_source()); });

    // The shared holder lets Python and the engine own one table together. Here `references` and
    // `imports` are new sets at each read: they lose the insertion order, and changing one leaves
    // the table as it was. Reading `exports` first loads the deferred children of a stored table,
    // and `is_modified` asks for the file's status each time.
    py::class_<ModuleSymbol, sm::BlockSymbol, std::shared_ptr<ModuleSymbol>>(module_node,
                                                                             "SymbolType")
        .def(py::init([](py::handle path, std::string name, std::string full_name,
                         std::shared_ptr<SourceSpan> span, std::string kind) {
                 auto table = std::make_shared<ModuleSymbol>(sm::path_text(path), std::move(name),
                                                             std::move(full_name), std::move(span),
                                                             std::move(kind));
                 // The constructor leaves the size, times and digests at zero or empty. Without
                 // this step `is_modified` would compare the file with those blanks, and no
                 // content digest equals an empty text.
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
                               [](const ModuleSymbol& t) { return sm::symbol_dict(t.exports()); })
        .def_property_readonly(
            "references",
            [](const ModuleSymbol& t) { return py::set(py::cast(t.references().items())); })
        .def_property_readonly(
            "imports", [](const ModuleSymbol& t) { return py::set(py::cast(t.imports().items())); })
        .def("stored_state", &ModuleSymbol::stored_state)
        .def_static(
            "from_stored_state",
            [](py::handle state) {
                // The stored state carries no source text, so the table starts with empty lines.
                return ModuleSymbol::from_stored_state(state, FileLines::make_empty());
            },
            py::arg("state"));
    sm::add_to_node_classes(module_node);
}

}  // namespace tolcore::source_index
