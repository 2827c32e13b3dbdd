#include "tolcore/source_index/sources_cache.hpp"

#include "tolcore/settings/environ.hpp"

namespace tolcore::source_index {

bool caching_enabled() { return settings::env().attr("caching").cast<bool>(); }

std::shared_ptr<ModuleSymbol> SourcesCache::get(const std::string& path) {
    std::string key = md5_hex(path);
    if (!caching_enabled()) return nullptr;
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    try {
        py::object state = py::module_::import("pickle").attr("loads")(py::bytes(it->second));
        auto table = ModuleSymbol::from_stored_state(state, FileLines::make_empty());
        if (table->is_modified()) return nullptr;
        table->from_cache = true;
        return table;
    } catch (py::error_already_set& e) {
        // An entry that fails to load is invalid: the file is parsed again. (The engine's
        // logger reports "Couldn't load sources" once it is merged.)
        if (!e.matches(PyExc_Exception)) throw;
        return nullptr;
    } catch (const py::cast_error&) {
        return nullptr;
    } catch (const py::builtin_exception&) {
        return nullptr;
    }
}

void SourcesCache::put(const ModuleSymbol& table) {
    if (!caching_enabled()) return;
    if (table.from_cache && !table.is_modified()) return;
    py::bytes data = py::module_::import("pickle").attr("dumps")(table.stored_state(), 5);
    entries_[table.path_hash] = std::string(data);
}

}  // namespace tolcore::source_index
