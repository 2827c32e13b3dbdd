/*
 * Keeps a module's symbol table in step with the reverse maps of the indexes it is attached to,
 * and tells whether the table still matches its file. Attaching copies the names gathered so far
 * into an index's maps under the table's slot, later names are written through as they are added,
 * and detaching or destruction takes them out. The state recorded from the file is what later
 * checks compare with. A stored table gets its identity first, and its children wait in
 * `stored_tree_` until needed.
 */
#include "tolcore/source_index/module_symbol.hpp"

#include <pybind11/stl.h>

#include <algorithm>

#include "tolcore/code_tools/cache_entry.hpp"
#include "tolcore/code_tools/cache_files.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/source_index/stored_table.hpp"

namespace tolcore::source_index {

std::string content_digest(const py::bytes& data) {
    return code_tools::md5_hex(data).cast<std::string>();
}

std::string path_digest(const std::string& path) {
    return code_tools::hash_path(py::str(path)).cast<std::string>();
}

py::bytes read_source_file(const std::string& path) {
    return code_tools::cache_files::read_bytes(py::str(path), /*no_follow=*/false);
}

ModuleSymbol::ModuleSymbol(std::string path, std::string name, std::string full_name,
                           std::shared_ptr<SourceSpan> span, std::string kind)
    : BlockSymbol(std::move(name), std::move(full_name), std::move(span), std::move(kind)),
      path(std::move(path)) {}

ModuleSymbol::~ModuleSymbol() {
    // Indexes are held weakly, so one that died before the table is skipped.
    for (auto& [weak, slot] : attachments_)
        if (auto links = weak.lock()) unlink(*links, slot);
}

void ModuleSymbol::unlink(IndexLinks& links, size_t slot) const {
    auto drop = [slot](auto& map, const std::string& key) {
        auto found = map.find(key);
        if (found == map.end()) return;
        found->second.erase(slot);
        // Drops a key with its last slot: with slots {2, 5}, removing 5 leaves {2}, and removing 2
        // then removes the key.
        if (found->second.empty()) map.erase(found);
    };
    for (const auto& r : references_.items()) drop(links.referrers, r);
    for (const auto& i : imports_.items()) drop(links.importers, i);
}

void ModuleSymbol::add_reference(const std::string& full_name) {
    // A repeated name can stop here, since its first insertion or a later `attach` already put it
    // in the links.
    if (!references_.insert(full_name)) return;
    for (auto& [weak, slot] : attachments_)
        if (auto links = weak.lock()) links->referrers[full_name].insert(slot);
}

void ModuleSymbol::add_unlinked_import(std::string module, std::string name) {
    unlinked_imports_.emplace_back(std::move(module), std::move(name));
}

void ModuleSymbol::link_known_imports(const std::function<bool(const std::string&)>& known) {
    std::erase_if(unlinked_imports_, [&](const auto& import) {
        if (!known(import.first)) return false;
        // An import ("pkg.a", "f") becomes the reference "pkg.a.f" and leaves the list; those
        // still unknown stay for a later call.
        add_reference(import.first + "." + import.second);
        return true;
    });
}

void ModuleSymbol::add_import(const std::string& module_name) {
    if (!imports_.insert(module_name)) return;
    for (auto& [weak, slot] : attachments_)
        if (auto links = weak.lock()) links->importers[module_name].insert(slot);
}

void ModuleSymbol::record_file() {
    // The status first: a file changed while it is read shows a newer time than the one
    // recorded and is digested again at the next check.
    auto st = code_tools::cache_files::status(py::str(path));
    mtime = st.mtime;
    mtime_ns = st.mtime_ns;
    size = st.size;
    path_hash = path_digest(path);
    content_hash = content_digest(read_source_file(path));
}

bool ModuleSymbol::is_modified() const {
    auto st = code_tools::cache_files::status(py::str(path));
    // Equal size and time settle it without reading the file. After a touch the digest decides,
    // and as the recorded time stays the same, the next check reads the file again.
    if (st.size == size && st.mtime_ns == mtime_ns) return false;
    return content_digest(read_source_file(path)) != content_hash;
}

void ModuleSymbol::attach(const std::shared_ptr<IndexLinks>& links, size_t slot) {
    for (const auto& r : references_.items()) links->referrers[r].insert(slot);
    for (const auto& i : imports_.items()) links->importers[i].insert(slot);
    attachments_.emplace_back(links, slot);
}

void ModuleSymbol::detach(const IndexLinks* links) {
    auto it = std::find_if(attachments_.begin(), attachments_.end(),
                           [&](const auto& a) { return a.first.lock().get() == links; });
    if (it == attachments_.end()) return;
    // Both values are taken out before `erase` invalidates `it`, and `owner` keeps the index alive
    // during the unlinking.
    auto owner = it->first.lock();
    size_t slot = it->second;
    attachments_.erase(it);
    unlink(*owner, slot);
}

void ModuleSymbol::defer_tree(std::unique_ptr<StoredTree> tree) {
    stored_tree_ = std::move(tree);
    defer_children();
}

void ModuleSymbol::read_deferred_children() {
    // The move empties `stored_tree_` before reading starts, so a nested call finds nothing left
    // to read.
    if (auto tree = std::move(stored_tree_)) read_stored_children(*this, *tree, /*strict=*/false);
}

void ModuleSymbol::defer_file_lines(const std::shared_ptr<FileLines>& lines) {
    // Once the tree has been read there is nothing here to update.
    if (stored_tree_) stored_tree_->lines = lines;
}

py::dict ModuleSymbol::stored_state() const {
    return stored_table_state(*this);
}

std::shared_ptr<ModuleSymbol> ModuleSymbol::from_stored_state(
    py::handle state, const std::shared_ptr<FileLines>& lines) {
    // No format or file check happens between these steps; the cache's own lookup makes both
    // before reading the rest.
    auto table = stored_table_identity(state);
    read_stored_table(*table, state, lines);
    return table;
}

}  // namespace tolcore::source_index
