// The source index: the registry of every source module the engine has seen (module nodes by
// path, dotted names to paths, symbol tables by path), the owner of the "sources" cache, and
// the two dependency queries of a reload, answered from reverse maps kept as tables are
// registered and their references grow, so neither query scans the modules.
//
// Deferred modules: a module loaded without its source model is entered with the text it ran
// (and that text's file state) and the names its imports name (import_edges.hpp). Its node is
// made, preprocessed and processed from that text on first need: a lookup of its path or name,
// or a dependency query about a module its imports reach, directly or through other deferred
// modules (whose tables may refer to that module's names through the ones they import). Until
// then it holds its place in the maps, so the tables stand in the order of loading. One
// re-entrant lock serialises these builds across threads.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tolcore/source_index/module_node.hpp"
#include "tolcore/source_index/read_ahead.hpp"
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
    // The ModuleSymbolCache, made on first use (its folder is checked then), or None.
    py::object cache();
    // A deferred module's entries hold null until it is built.
    OrderedMap<std::shared_ptr<ModuleNode>> modules_by_path;
    OrderedMap<std::shared_ptr<ModuleSymbol>> symbols_by_path;
    OrderedMap<std::string> paths_by_name;

    std::shared_ptr<ModuleNode> add(const std::string& path, const std::string& module_name);
    void register_table(const std::shared_ptr<ModuleSymbol>& table);
    // The lookups build a deferred module they reach.
    std::shared_ptr<ModuleSymbol> get(const std::string& path);
    std::shared_ptr<ModuleNode> find_module_by_name(const std::string& name);
    std::shared_ptr<ModuleSymbol> find_symbol_by_name(const std::string& name);
    // Tables whose module star-imports the module of that full name.
    std::vector<std::shared_ptr<ModuleSymbol>> importers_of(const std::string& module_name);
    // Tables that refer to exactly this full name, in registration order but for a table
    // that refers to a name of another one's module, which comes after it.
    std::vector<std::shared_ptr<ModuleSymbol>> referrers_of(const std::string& full_name);
    // Tables that refer to a name right under the module `module_name` (`pkg.NAME`, also
    // through a longer chain, `pkg.NAME.attr`) for which `wanted(NAME)` holds, each once, in the
    // order of referrers_of.
    std::vector<std::shared_ptr<ModuleSymbol>> referrers_of_names_in(
        const std::string& module_name, const std::function<bool(const std::string&)>& wanted);
    void clear() {
        modules_by_path.clear();
        deferred_.clear();
        replaced_.clear();
        cut_.clear();
    }

    // Enters a module loaded from `source` (what it ran) without its model; `imports` are the
    // names its import statements name. Replaces a node or deferral of the same path.
    // `package` is what a main module's relative imports start from (ModuleNode::package).
    void defer(const std::string& path, const std::string& module_name, ModuleNode::Read source,
               std::vector<std::string> imports, std::string package = {});
    bool is_deferred(const std::string& path) const { return deferred_.find(path) != nullptr; }
    // Records a module whose processing an import cycle cut short (its import of a module
    // whose processing was under way): the dependency queries complete it once that ends.
    void note_cut(const std::string& path) { cut_.insert(path); }
    // Ends a deferral without building anything (a module whose text did not compile). What
    // the deferral replaced comes back: a module of the path that the program reloads itself
    // (`importlib.reload`) and whose new text is refused runs on with what it ran, and the
    // index keeps that module's node, or its deferral, in its place.
    void drop_deferred(const std::string& path);
    // The node of the module deferred under `path`, made from its kept text, preprocessed and
    // (unless `process` is false) processed; null when none is deferred there.
    std::shared_ptr<ModuleNode> build_deferred(const std::string& path, bool process = true);
    // The paths whose file is not in the state (modification time, size) that the module's
    // text was read in: saved since, while nothing watched it. A file that is gone is left out.
    std::vector<std::string> changed_files() const;
    // The saved texts of registered modules read ahead of their reload, by path: the watcher
    // fills it while it merges their events, the reload's sandbox takes from it.
    ReadAheads read_ahead;
    // The node registered for `path` under `module_name`, a deferred one built first; null
    // when the path holds another module's node or none.
    std::shared_ptr<ModuleNode> module_at(const std::string& path, const std::string& module_name);

    // Staged registration for a reload: a staged table is not seen by any lookup or query
    // until it is committed (registered) or discarded.
    void stage(const std::shared_ptr<ModuleSymbol>& table);
    std::shared_ptr<ModuleSymbol> staged(const std::string& path) const;
    bool commit(const std::string& path);
    bool discard(const std::string& path) { return staged_.erase(path); }

private:
    py::object cache_;  // null until made

    struct Deferred {
        std::string module_name;
        ModuleNode::Read source;
        std::vector<std::string> imports;
        std::string package;
    };

    std::vector<std::shared_ptr<ModuleSymbol>> tables_at(const std::set<size_t>* slots) const;
    // Builds every deferred module whose imports reach `full_name`, directly or through other
    // deferred modules, in the order they were loaded; and completes a running main module's.
    void build_dependents(const std::string& full_name);
    // A main module completes its source processing at its first main test or once its body
    // has returned. A script whose top level goes on running (a loop, a server) reaches
    // neither, and the index would not know what it imports and uses: asked, the index
    // completes it, once every module its top level imports is loaded. A main module that
    // kept its text is built for that, and processed on the same terms.
    void complete_running_main();
    // Processes again each module that a cycle cut short and that no processing holds now, so
    // that its imports after the cut are linked and its references known.
    void complete_cut();
    // Builds the module deferred under `path`, or waits while another thread builds it (the
    // thread that builds it passes: a lookup inside its own build).
    void settle(const std::string& path);

    std::shared_ptr<IndexLinks> links_ = std::make_shared<IndexLinks>();
    OrderedMap<std::shared_ptr<ModuleSymbol>> staged_;
    OrderedMap<Deferred> deferred_;
    // What each deferral replaced (the path's node, or the deferral before it), until the
    // deferral is built or dropped: a dropped one puts it back.
    struct Replaced {
        std::shared_ptr<ModuleNode> node;
        std::optional<Deferred> deferral;
    };
    std::unordered_map<std::string, Replaced> replaced_;
    py::object build_lock_;  // made on the first deferral
    std::set<std::string> building_;
    std::set<std::string> cut_;
    std::weak_ptr<ModuleNode> completed_main_;
};

}  // namespace tolcore::source_index
