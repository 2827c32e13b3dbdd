#include "tolcore/source_index/index.hpp"

namespace tolcore::source_index {

std::shared_ptr<SourceIndex> SourceIndex::make(py::object core) {
    auto index = std::make_shared<SourceIndex>();
    index->cache = core.is_none() ? py::none() : make_sources_cache(core.attr("root"));
    index->core = std::move(core);
    return index;
}

std::shared_ptr<ModuleNode> SourceIndex::add(const std::string& path,
                                             const std::string& module_name) {
    auto node = ModuleNode::make(path, module_name, shared_from_this());
    modules_by_path.put(path, node);
    paths_by_name.put(module_name, path);
    return node;
}

void SourceIndex::register_table(const std::shared_ptr<ModuleSymbol>& table) {
    if (!table) throw py::type_error("register needs a module symbol table");
    const auto* old = symbols_by_path.find(table->path);
    if (old && old->get() == table.get()) return;
    if (old) (*old)->detach(links_.get());
    size_t slot = symbols_by_path.put(table->path, table);
    table->attach(links_, slot);
}

std::shared_ptr<ModuleSymbol> SourceIndex::get(const std::string& path) const {
    const auto* found = symbols_by_path.find(path);
    return found ? *found : nullptr;
}

std::shared_ptr<ModuleNode> SourceIndex::find_module_by_name(const std::string& name) const {
    const auto* path = paths_by_name.find(name);
    if (!path) return nullptr;
    const auto* node = modules_by_path.find(*path);
    return node ? *node : nullptr;
}

std::shared_ptr<ModuleSymbol> SourceIndex::find_symbol_by_name(const std::string& name) const {
    const auto* path = paths_by_name.find(name);
    return path ? get(*path) : nullptr;
}

std::vector<std::shared_ptr<ModuleSymbol>> SourceIndex::tables_at(
    const std::set<size_t>* slots) const {
    std::vector<std::shared_ptr<ModuleSymbol>> result;
    if (!slots) return result;
    result.reserve(slots->size());
    for (size_t slot : *slots) result.push_back(symbols_by_path.at(slot));
    return result;
}

std::vector<std::shared_ptr<ModuleSymbol>> SourceIndex::importers_of(
    const std::string& module_name) const {
    auto it = links_->importers.find(module_name);
    return tables_at(it == links_->importers.end() ? nullptr : &it->second);
}

std::vector<std::shared_ptr<ModuleSymbol>> SourceIndex::referrers_of(
    const std::string& full_name) const {
    auto it = links_->referrers.find(full_name);
    return tables_at(it == links_->referrers.end() ? nullptr : &it->second);
}

void SourceIndex::stage(const std::shared_ptr<ModuleSymbol>& table) {
    if (!table) throw py::type_error("stage needs a module symbol table");
    staged_.put(table->path, table);
}

std::shared_ptr<ModuleSymbol> SourceIndex::staged(const std::string& path) const {
    const auto* found = staged_.find(path);
    return found ? *found : nullptr;
}

bool SourceIndex::commit(const std::string& path) {
    auto table = staged(path);
    if (!table) return false;
    staged_.erase(path);
    register_table(table);
    return true;
}

}  // namespace tolcore::source_index
