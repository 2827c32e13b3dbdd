// The source index: the registry of every source module the engine has seen (module nodes by
// path, dotted names to paths, symbol tables by path), the owner of the "sources" cache, and
// the two dependency queries of a reload, answered from reverse maps kept as tables are
// registered and their references grow, so neither query scans the modules.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tolcore/source_index/module_node.hpp"
#include "tolcore/source_index/sources_cache.hpp"

namespace tolcore::source_index {

// A map that keeps the order of first insertion; replacing a value keeps the key's place.
template <typename V>
class OrderedMap {
public:
    // The key's position.
    size_t put(const std::string& key, V value) {
        auto it = index_.find(key);
        if (it != index_.end()) {
            entries_[it->second].second = std::move(value);
            return it->second;
        }
        index_.emplace(key, entries_.size());
        entries_.emplace_back(key, std::move(value));
        return entries_.size() - 1;
    }
    const V* find(const std::string& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    bool erase(const std::string& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return false;
        entries_.erase(entries_.begin() + it->second);
        index_.clear();
        for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
        return true;
    }
    const V& at(size_t position) const { return entries_[position].second; }
    const std::vector<std::pair<std::string, V>>& entries() const { return entries_; }
    void clear() {
        entries_.clear();
        index_.clear();
    }

private:
    std::vector<std::pair<std::string, V>> entries_;
    std::unordered_map<std::string, size_t> index_;
};

class SourceIndex : public std::enable_shared_from_this<SourceIndex> {
public:
    // `core` is the engine; only its root is read, for the persistent cache. An index made
    // without an engine (None) has no persistent cache.
    static std::shared_ptr<SourceIndex> make(py::object core);

    py::object core;
    py::object cache;  // the ModuleSymbolCache, or None
    OrderedMap<std::shared_ptr<ModuleNode>> modules_by_path;
    OrderedMap<std::shared_ptr<ModuleSymbol>> symbols_by_path;
    OrderedMap<std::string> paths_by_name;

    std::shared_ptr<ModuleNode> add(const std::string& path, const std::string& module_name);
    void register_table(const std::shared_ptr<ModuleSymbol>& table);
    std::shared_ptr<ModuleSymbol> get(const std::string& path) const;
    std::shared_ptr<ModuleNode> find_module_by_name(const std::string& name) const;
    std::shared_ptr<ModuleSymbol> find_symbol_by_name(const std::string& name) const;
    // Tables whose module star-imports the module of that full name.
    std::vector<std::shared_ptr<ModuleSymbol>> importers_of(const std::string& module_name) const;
    // Tables that refer to exactly this full name, in registration order.
    std::vector<std::shared_ptr<ModuleSymbol>> referrers_of(const std::string& full_name) const;
    void clear() { modules_by_path.clear(); }

    // Staged registration for a reload: a staged table is not seen by any lookup or query
    // until it is committed (registered) or discarded.
    void stage(const std::shared_ptr<ModuleSymbol>& table);
    std::shared_ptr<ModuleSymbol> staged(const std::string& path) const;
    bool commit(const std::string& path);
    bool discard(const std::string& path) { return staged_.erase(path); }

private:
    std::vector<std::shared_ptr<ModuleSymbol>> tables_at(const std::set<size_t>* slots) const;

    std::shared_ptr<IndexLinks> links_ = std::make_shared<IndexLinks>();
    OrderedMap<std::shared_ptr<ModuleSymbol>> staged_;
};

}  // namespace tolcore::source_index
