#include "tolcore/source_index/imports.hpp"

#include "tolcore/pyutil/errors.hpp"

#include "tolcore/source_index/index.hpp"
#include "tolcore/source_model/pyast.hpp"

namespace tolcore::source_index {

namespace sm = source_model;
namespace pyast = sm::pyast;

namespace {

std::string optional_text(py::handle node, PyObject* field) {
    py::object value = pyast::get(node, field);
    return value.is_none() ? std::string() : pyast::to_str(value);
}

std::string strip_dots(const std::string& text) {
    size_t first = text.find_first_not_of('.');
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of('.');
    return text.substr(first, last - first + 1);
}

// An imported name refers to the definition it stands for, and, when a module re-exports it, to
// the re-exporting module's name as well: a save that rebinds that name there (`from .a import
// greet` become `from .b import greet`) reaches the importers that took it from there.
void add_references(ModuleNode& self, const sm::Symbol& copy, const std::string& imported_as) {
    self.add_reference(copy.origin_name);
    if (imported_as != copy.origin_name) self.add_reference(imported_as);
}

}  // namespace

void ImportNode::post_init() {
    AstNode::post_init();
    for (py::handle alias : pyast::items(node, pyast::names().names))
        names.push_back(py::reinterpret_borrow<py::object>(alias));
}

void ImportNode::build_children() {
    const auto& n = pyast::names();
    auto& importer = static_cast<ModuleNode&>(*module);
    auto table = importer.table();
    long line = span->start();
    for (const auto& alias : names) {
        std::string dotted = pyast::get_str(alias, n.name);
        std::string asname = optional_text(alias, n.asname);
        // The name the statement binds and the module bound to it.
        std::string local = asname.empty() ? sm::split_dotted(dotted)[0] : asname;
        std::string bound = asname.empty() ? local : dotted;
        if (auto found = importer.index()->find_symbol_by_name(bound)) {
            auto copy = found->create_child(table, line, type_name());
            copy->set_name(local);
            copy->set_full_name(table->full_name() + "." + local);
            table->add_child(copy);
            continue;
        }
        if (!parent) pyutil::assertion_failed();
        auto local_span = std::make_shared<SourceSpan>(parent->span->file_lines);
        local_span->start_line = line;
        table->add_child(importer.create_symbol(local, bound, local_span, type_name()));
    }
}

void ImportFromNode::post_init() {
    AstNode::post_init();
    const auto& n = pyast::names();
    from_module = imported_module(static_cast<ModuleNode&>(*module), node);
    beyond_top = from_module.empty();
    for (py::handle alias : pyast::items(node, n.names))
        names.push_back(py::reinterpret_borrow<py::object>(alias));
}

std::string imported_module(const ModuleNode& importer, py::handle import_from) {
    const auto& n = pyast::names();
    std::string from = optional_text(import_from, n.module);
    long level = pyast::get_long(import_from, n.level);
    if (level <= 0) return from;
    std::string package = importer.resolve_relative(level);
    return package.empty() ? std::string() : strip_dots(package + "." + from);
}

bool top_level_imports_loaded(const ModuleNode& importer) {
    const auto& n = pyast::names();
    const auto& t = pyast::types();
    PyObject* modules = PyImport_GetModuleDict();
    auto loaded = [&](const std::string& name) {
        return !name.empty() && pyutil::require(PyDict_Contains(modules, py::str(name).ptr())) == 1;
    };
    for (const py::object& statement : importer.child_nodes) {
        if (pyast::is(statement, t.Import)) {
            for (py::handle alias : pyast::items(statement, n.names))
                if (!loaded(pyast::get_str(alias, n.name))) return false;
        } else if (pyast::is(statement, t.ImportFrom) &&
                   !loaded(imported_module(importer, statement))) {
            return false;
        }
    }
    return true;
}

void ImportFromNode::build_children() {
    long line = pyast::get_long(node, pyast::names().lineno);
    for (const auto& alias : names) {
        auto imported = std::make_shared<ImportedName>();
        imported->module = module;
        imported->parent = module;
        imported->from_module = from_module;
        imported->alias = alias;
        imported->line = line;
        imported->beyond_top = beyond_top;
        imported->post_init();
        imported->in_main_guard = in_main_guard;
        add_child(std::move(imported));
    }
}

void ImportedName::make_symbol() {
    if (beyond_top) return;
    const auto& n = pyast::names();
    ModuleNode& self = importer();
    auto index = self.index();
    auto table = self.table();
    std::string imported = pyast::get_str(alias, n.name);
    std::string asname = optional_text(alias, n.asname);
    std::string local = asname.empty() ? imported : asname;

    auto defining = index->find_module_by_name(from_module);
    if (!defining) {
        if (local == "*") return;
        if (!parent) pyutil::assertion_failed();
        auto span = std::make_shared<SourceSpan>(parent->span->file_lines);
        span->start_line = line;
        symbol = self.create_symbol(local, from_module + "." + local, span, sm::FOREIGNER_KIND);
        if (self.links_imports_after_run) table->add_unlinked_import(from_module, imported);
        return;
    }
    // A module importing from itself (a package's `from . import sub`) links against its own
    // table, which is being built right now.
    if (defining.get() != &self) {
        if (defining->processing) {
            // Not linked yet: the module stays short of fully processed, so that a later pass
            // links this name once the cycle has ended.
            processed = false;
            throw sm::ProcessingCycleError();
        }
        if (!defining->is_fully_processed()) defining->process();
    }
    auto source = index->find_symbol_by_name(defining->full_name());
    if (!source) pyutil::assertion_failed();
    if (imported == "*") {
        // An importer also of a module that exports no name its text binds (an `__all__` of
        // names that its `__getattr__` gives): a change of its exports reaches this module.
        table->add_import(source->full_name());
        auto exports = source->exports();
        for (const auto& [name, exported] : exports) {
            auto copy = exported->create_child(table, line, sm::FOREIGNER_KIND);
            table->add_child(copy);
            if (copy->origin_name.empty()) pyutil::assertion_failed();
            add_references(self, *copy, source->full_name() + "." + name);
        }
        return;
    }
    auto found = source->get(imported);
    if (!found) {
        // A name that the module binds outside its model's reach (a function made in a loop,
        // `globals()[name] = make(name)`, one that `exec` defines) or that its `__getattr__`
        // gives: the module still reads it from there, and follows a save that makes it anew, an
        // edit of that function or a definition of the name that a save adds. It stands in the
        // importer's table as a foreigner, so that a module importing it from there (a
        // package's re-export) reads it too. A submodule of the package (`from . import sub`)
        // is the module's own.
        if (index->find_module_by_name(defining->full_name() + "." + imported)) return;
        if (!parent) pyutil::assertion_failed();
        auto span = std::make_shared<SourceSpan>(parent->span->file_lines);
        span->start_line = line;
        std::string origin = source->full_name() + "." + imported;
        symbol = self.create_symbol(local, origin, span, sm::FOREIGNER_KIND);
        self.add_reference(origin);
        return;
    }
    auto copy = found->create_child(table, line, sm::FOREIGNER_KIND);
    // The copy stands under the name the statement binds.
    copy->set_name(local);
    copy->set_full_name(table->full_name() + "." + local);
    table->add_child(copy);
    if (copy->origin_name.empty()) pyutil::assertion_failed();
    add_references(self, *copy, source->full_name() + "." + imported);
}

void register_import_nodes() {
    const auto& t = pyast::types();
    sm::register_node_class(t.Import, &sm::construct<ImportNode>);
    sm::register_node_class(t.ImportFrom, &sm::construct<ImportFromNode>);
}

}  // namespace tolcore::source_index
