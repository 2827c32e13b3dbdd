#include "tolcore/source_index/index.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tolcore/code_tools/cache_files.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/paths.hpp"
#include "tolcore/pyutil/scope_exit.hpp"
#include "tolcore/pyutil/threads.hpp"
#include "tolcore/source_index/imports.hpp"
#include "tolcore/source_index/index_services.hpp"

namespace tolcore::source_index {

namespace {

// Whether an import of `imported` can reach the names under `name` (or `name` itself): one is
// the other or a package of it.
bool reaches(const std::string& imported, const std::string& name) {
    auto under = [](const std::string& inner, const std::string& outer) {
        return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
               inner[outer.size()] == '.';
    };
    return imported == name || under(name, imported) || under(imported, name);
}

// Puts each table after the tables of `tables` whose module names it refers to (a re-export
// chain: `pkg` takes `TAX` from `pkg.core`, which takes it from `pkg.core.m`), otherwise in the
// given order. The modules that use a changed name are updated in that order, so that a module
// reads the new value from the module it imports it from, as a fresh run would; a cycle keeps
// the given order.
std::vector<std::shared_ptr<ModuleSymbol>> after_what_they_use(
    std::vector<std::shared_ptr<ModuleSymbol>> tables) {
    if (tables.size() < 2) return tables;
    // Views of the tables' own names, which outlive the lookups.
    std::unordered_map<std::string_view, size_t> by_module;
    for (size_t i = 0; i < tables.size(); ++i) by_module.emplace(tables[i]->full_name(), i);
    enum class Mark { none, visiting, done };
    std::vector<Mark> marks(tables.size(), Mark::none);
    std::vector<std::shared_ptr<ModuleSymbol>> ordered;
    ordered.reserve(tables.size());
    std::function<void(size_t)> visit = [&](size_t i) {
        marks[i] = Mark::visiting;
        for (const std::string& text : tables[i]->references().items()) {
            // Every package of the referred name that is one of the tables.
            std::string_view reference = text;
            for (size_t dot = reference.rfind('.'); dot != std::string_view::npos && dot > 0;
                 dot = reference.rfind('.', dot - 1)) {
                auto found = by_module.find(reference.substr(0, dot));
                if (found != by_module.end() && marks[found->second] == Mark::none)
                    visit(found->second);
            }
        }
        marks[i] = Mark::done;
        ordered.push_back(tables[i]);
    };
    for (size_t i = 0; i < tables.size(); ++i)
        if (marks[i] == Mark::none) visit(i);
    return ordered;
}

}  // namespace

std::shared_ptr<SourceIndex> SourceIndex::make(py::object core) {
    auto index = std::make_shared<SourceIndex>();
    index->core = std::move(core);
    return index;
}

std::vector<std::string> SourceIndex::changed_files() const {
    // The states first: a status query runs Python code, and another thread may load a module
    // meanwhile.
    std::vector<std::pair<std::string, code_tools::SourceStamp>> states;
    for (const auto& [path, node] : modules_by_path.entries()) {
        if (node)
            states.emplace_back(path, node->read_stamp());
        else if (const Deferred* kept = deferred_.find(path))
            states.emplace_back(path,
                                code_tools::SourceStamp{kept->source.mtime, kept->source.mtime_ns,
                                                        kept->source.size});
    }
    std::vector<std::string> changed;
    for (const auto& [path, read] : states) {
        code_tools::cache_files::Status now;
        try {
            now = code_tools::cache_files::status(py::str(path));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) throw;
            continue;
        }
        if (now.mtime_ns != read.mtime_ns || now.size != read.size) changed.push_back(path);
    }
    return changed;
}

py::object SourceIndex::cache() {
    if (cache_) return cache_;
    if (core.is_none()) return py::none();
    // Making it runs Python code: a cache that another thread made meanwhile wins.
    py::object made = make_sources_cache(pyutil::stored_path(core, "root"));
    if (!cache_) cache_ = std::move(made);
    return cache_;
}

std::shared_ptr<ModuleNode> SourceIndex::add(const std::string& path,
                                             const std::string& module_name) {
    auto node = ModuleNode::make(path, module_name, shared_from_this());
    deferred_.erase(path);
    replaced_.erase(path);
    modules_by_path.put(path, node);
    paths_by_name.put(module_name, path);
    return node;
}

void SourceIndex::register_table(const std::shared_ptr<ModuleSymbol>& table) {
    if (!table) throw py::type_error("register needs a module symbol table");
    const auto* old = symbols_by_path.find(table->path);
    if (old && old->get() == table.get()) return;
    if (old && *old) (*old)->detach(links_.get());
    size_t slot = symbols_by_path.put(table->path, table);
    table->attach(links_, slot);
}

void SourceIndex::settle(const std::string& path) {
    if (is_deferred(path))
        build_deferred(path);
    else if (building_.count(path))
        pyutil::LockHold wait(build_lock_);
}

std::shared_ptr<ModuleSymbol> SourceIndex::get(const std::string& path) {
    settle(path);
    const auto* found = symbols_by_path.find(path);
    return found ? *found : nullptr;
}

std::shared_ptr<ModuleNode> SourceIndex::find_module_by_name(const std::string& name) {
    const auto* path = paths_by_name.find(name);
    if (!path) return nullptr;
    std::string file = *path;
    settle(file);
    const auto* node = modules_by_path.find(file);
    return node ? *node : nullptr;
}

std::shared_ptr<ModuleSymbol> SourceIndex::find_symbol_by_name(const std::string& name) {
    const auto* path = paths_by_name.find(name);
    if (!path) return nullptr;
    std::string file = *path;
    return get(file);
}

void SourceIndex::defer(const std::string& path, const std::string& module_name,
                        ModuleNode::Read source, std::vector<std::string> imports,
                        std::string package) {
    if (!build_lock_) build_lock_ = pyutil::import_module("threading").attr("RLock")();
    Replaced before;
    if (const auto* node = modules_by_path.find(path)) before.node = *node;
    if (const Deferred* kept = deferred_.find(path)) before.deferral = *kept;
    if (before.node || before.deferral)
        replaced_[path] = std::move(before);
    else
        replaced_.erase(path);
    deferred_.put(path,
                  Deferred{module_name, std::move(source), std::move(imports), std::move(package)});
    // The places the built module takes, in the order of loading.
    modules_by_path.put(path, nullptr);
    if (!symbols_by_path.find(path)) symbols_by_path.put(path, nullptr);
    paths_by_name.put(module_name, path);
}

void SourceIndex::drop_deferred(const std::string& path) {
    if (!is_deferred(path)) return;
    auto back = replaced_.extract(path);
    if (back && back.mapped().deferral) {
        paths_by_name.put(back.mapped().deferral->module_name, path);
        deferred_.put(path, std::move(*back.mapped().deferral));
        return;
    }
    deferred_.erase(path);
    if (back && back.mapped().node) {
        paths_by_name.put(back.mapped().node->module_name, path);
        modules_by_path.put(path, std::move(back.mapped().node));
        return;
    }
    if (const auto* node = modules_by_path.find(path); node && !*node) modules_by_path.erase(path);
    if (const auto* table = symbols_by_path.find(path); table && !*table)
        symbols_by_path.erase(path);
}

std::shared_ptr<ModuleNode> SourceIndex::build_deferred(const std::string& path, bool process) {
    pyutil::LockHold held(build_lock_);
    auto built_node = [&]() -> std::shared_ptr<ModuleNode> {
        const auto* node = modules_by_path.find(path);
        return node ? *node : nullptr;
    };
    // Another thread may have built it while this one waited.
    const Deferred* found = deferred_.find(path);
    if (!found) return built_node();
    // A package's table comes before its submodules', as at import: the submodule joins it as
    // a member, and the package's own imports of the submodule's names find it built. Built the
    // other way round, the package's linking would process the submodule halfway through its
    // own build, before its text is parsed, and leave its table empty.
    if (auto dot = found->module_name.rfind('.'); dot != std::string::npos) {
        if (const auto* package = paths_by_name.find(found->module_name.substr(0, dot));
            package && is_deferred(*package)) {
            build_deferred(std::string(*package));
            if (!(found = deferred_.find(path))) return built_node();
        }
    }
    Deferred entry = *found;
    deferred_.erase(path);
    replaced_.erase(path);
    // Until the node is processed, a lookup of it on another thread waits for the lock.
    building_.insert(path);
    pyutil::ScopeExit built([this, file = path] { building_.erase(file); });
    auto node =
        ModuleNode::make_from(path, entry.module_name, shared_from_this(), std::move(entry.source));
    node->package = std::move(entry.package);
    // A live module's node: nothing reads its syntax tree once the tree is built.
    node->drop_syntax_when_built = true;
    modules_by_path.put(path, node);
    index_services::on_deferred_build(path);
    node->preprocess();
    if (process) node->process();
    return node;
}

std::shared_ptr<ModuleNode> SourceIndex::module_at(const std::string& path,
                                                   const std::string& module_name) {
    settle(path);
    const auto* node = modules_by_path.find(path);
    if (!node || !*node || (*node)->module_name != module_name) return nullptr;
    return *node;
}

void SourceIndex::complete_running_main() {
    std::shared_ptr<ModuleNode> main;
    if (const auto* path = paths_by_name.find("__main__"); path && is_deferred(*path))
        main = build_deferred(std::string(*path), /*process=*/false);
    else
        main = find_module_by_name("__main__");
    if (!main || main == completed_main_.lock() || main->processing) return;
    auto table = main->table();
    // A stored table holds its imports already; a node without its statements has nothing to
    // link.
    if (!table || table->from_cache || main->child_nodes.empty()) return;
    if (!top_level_imports_loaded(*main)) return;
    completed_main_ = main;
    main->process();
}

void SourceIndex::complete_cut() {
    for (const std::string& path : std::vector<std::string>(cut_.begin(), cut_.end())) {
        const auto* found = modules_by_path.find(path);
        std::shared_ptr<ModuleNode> node = found ? *found : nullptr;
        if (node && node->processing) continue;
        // Tried once: a pass that a cycle cuts again records the module again.
        cut_.erase(path);
        if (!node || node->is_fully_processed() || !node->table()) continue;
        try {
            node->process();
        } catch (py::error_already_set& e) {
            // A module that cannot be completed keeps what its first pass linked.
            if (!e.matches(PyExc_Exception)) throw;
        } catch (const std::runtime_error&) {
        }
    }
}

void SourceIndex::build_dependents(const std::string& full_name) {
    complete_running_main();
    complete_cut();
    if (deferred_.entries().empty()) return;
    std::vector<std::string> reached{full_name};
    std::vector<std::string> chosen;
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [path, entry] : deferred_.entries()) {
            if (std::find(chosen.begin(), chosen.end(), path) != chosen.end()) continue;
            bool hit = false;
            for (const auto& imported : entry.imports) {
                for (const auto& name : reached)
                    if ((hit = reaches(imported, name))) break;
                if (hit) break;
            }
            if (!hit) continue;
            chosen.push_back(path);
            reached.push_back(entry.module_name);
            grew = true;
        }
    }
    // In the order of loading, as their tables would have been registered.
    std::vector<std::string> order;
    for (const auto& [path, entry] : deferred_.entries())
        if (std::find(chosen.begin(), chosen.end(), path) != chosen.end()) order.push_back(path);
    for (const auto& path : order) build_deferred(path);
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
    const std::string& module_name) {
    build_dependents(module_name);
    auto it = links_->importers.find(module_name);
    return tables_at(it == links_->importers.end() ? nullptr : &it->second);
}

std::vector<std::shared_ptr<ModuleSymbol>> SourceIndex::referrers_of(const std::string& full_name) {
    build_dependents(full_name);
    auto it = links_->referrers.find(full_name);
    return after_what_they_use(tables_at(it == links_->referrers.end() ? nullptr : &it->second));
}

std::vector<std::shared_ptr<ModuleSymbol>> SourceIndex::referrers_of_names_in(
    const std::string& module_name, const std::function<bool(const std::string&)>& wanted) {
    build_dependents(module_name);
    std::string prefix = module_name + ".";
    std::set<size_t> slots;
    for (const auto& [full_name, referring] : links_->referrers) {
        if (full_name.size() <= prefix.size() || full_name.compare(0, prefix.size(), prefix) != 0)
            continue;
        size_t end = full_name.find('.', prefix.size());
        std::string name = full_name.substr(
            prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
        if (wanted(name)) slots.insert(referring.begin(), referring.end());
    }
    return after_what_they_use(tables_at(&slots));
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
