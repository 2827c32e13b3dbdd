// The "sources" cache of the source index: module symbol tables kept between builds of a file.
//
// Stands in for the persistent cache until the shared cache is merged: the same contract (get
// answers an up-to-date stored table or nothing and marks it from_cache; put stores a table
// unless it came from the cache and its file is unchanged; both do nothing while the setting
// `caching` is off), kept in memory as the pickled plain state of each table.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "tolcore/source_index/module_symbol.hpp"

namespace tolcore::source_index {

class SourcesCache {
public:
    std::shared_ptr<ModuleSymbol> get(const std::string& path);
    void put(const ModuleSymbol& table);
    size_t size() const { return entries_.size(); }

private:
    std::unordered_map<std::string, std::string> entries_;  // path hash -> pickled state
};

bool caching_enabled();

}  // namespace tolcore::source_index
