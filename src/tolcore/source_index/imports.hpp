// Import linking: the nodes of import statements turn imported names into symbols of the
// importing module's table, copying the defining symbols of project modules (processing those
// modules first) and recording the references and star imports the index answers from.
#pragma once

#include "tolcore/source_index/module_node.hpp"

namespace tolcore::source_index {

class ImportNode final : public source_model::AstNode {
public:
    source_model::NodeKind kind() const override { return source_model::NodeKind::Import; }
    const char* type_name() const override { return "Import"; }
    std::vector<py::object> names;  // the alias entries
    void post_init() override;
    // `import a.b.c` binds a, `import a.b.c as x` binds x to a.b.c.
    void build_children() override;
};

class ImportFromNode final : public source_model::AstNode {
public:
    source_model::NodeKind kind() const override { return source_model::NodeKind::ImportFrom; }
    const char* type_name() const override { return "ImportFrom"; }
    std::string from_module;
    bool beyond_top = false;  // a relative import above the top package: linked to nothing
    std::vector<py::object> names;
    void post_init() override;
    void build_children() override;
};

class ImportedName final : public source_model::NamedNode {
public:
    source_model::NodeKind kind() const override { return source_model::NodeKind::ImportedName; }
    const char* type_name() const override { return "Imported"; }
    std::string from_module;
    py::object alias;
    long line = 0;
    bool beyond_top = false;
    void make_symbol() override;

private:
    ModuleNode& importer() const { return static_cast<ModuleNode&>(*module); }
};

// Enters the import nodes in the node-class registry (idempotent).
void register_import_nodes();

// The module that a `from ... import` statement of `importer` imports from, its relative form
// resolved; empty for a relative import above the top package.
std::string imported_module(const ModuleNode& importer, py::handle import_from);

// Whether every module that a statement directly at the top of `importer`'s text imports is
// loaded (in `sys.modules`): processed now, each of those imports links as it would at the
// end of the module's run.
bool top_level_imports_loaded(const ModuleNode& importer);

}  // namespace tolcore::source_index
