// The module symbol table: the root symbol of one file, with the collections that tell which
// modules a change affects (exports, references, star-imported modules), the fields that make
// it a cache entry of its file, and its stored state (plain data only).
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tolcore/source_model/symbols.hpp"

namespace tolcore::source_index {

namespace py = pybind11;
using source_model::FileLines;
using source_model::SourceSpan;
using source_model::Symbol;

// The reverse maps of one index: full name -> positions (registration order) of the tables
// that refer to it, module name -> positions of the tables that star-import it.
struct IndexLinks {
    std::unordered_map<std::string, std::set<size_t>> referrers, importers;
};

// An insertion-ordered set of texts.
class TextSet {
public:
    bool insert(const std::string& text) {
        if (!members_.insert(text).second) return false;
        order_.push_back(text);
        return true;
    }
    bool contains(const std::string& text) const { return members_.count(text) != 0; }
    const std::vector<std::string>& items() const { return order_; }

private:
    std::unordered_set<std::string> members_;
    std::vector<std::string> order_;
};

struct StoredTree;

class ModuleSymbol : public source_model::BlockSymbol {
public:
    ModuleSymbol(std::string path, std::string name, std::string full_name,
                 std::shared_ptr<SourceSpan> span, std::string kind);
    ~ModuleSymbol() override;
    const char* qualname() const override { return "ModuleNode.SymbolType"; }

    std::string path;
    bool from_cache = false;
    std::string path_hash, content_hash;
    double mtime = 0;
    int64_t mtime_ns = 0, size = 0;
    // The exported names; read with the children of a stored table.
    const std::vector<std::pair<std::string, Symbol::Ptr>>& exports() const {
        ensure_children();
        return exports_;
    }
    void set_exports(std::vector<std::pair<std::string, Symbol::Ptr>> exports) {
        ensure_children();
        exports_ = std::move(exports);
    }
    // The children and exports of a stored table, read when first needed.
    void defer_tree(std::unique_ptr<StoredTree> tree);

    const TextSet& references() const { return references_; }
    const TextSet& imports() const { return imports_; }
    void add_reference(const std::string& full_name);
    void add_import(const std::string& module_name);
    // A `from module import name` of a module that the index did not have when the table was
    // built (kept for a saved text on trial, `ModuleNode::links_imports_after_run`).
    void add_unlinked_import(std::string module, std::string name);
    // References the names of the unlinked imports whose module `known` accepts now.
    void link_known_imports(const std::function<bool(const std::string&)>& known);

    // mtime, size, path_hash and content_hash of the file at this moment.
    void record_file();
    // The file no longer matches: its size or modification time differs and so does its
    // content (a kept modification time alone proves nothing: copies can restore it).
    bool is_modified() const;

    // The stored state: plain data (dicts, lists, strings, numbers) without any source text.
    py::dict stored_state() const;
    static std::shared_ptr<ModuleSymbol> from_stored_state(py::handle state,
                                                           const std::shared_ptr<FileLines>& lines);

    void attach(const std::shared_ptr<IndexLinks>& links, size_t slot);
    void detach(const IndexLinks* links);

protected:
    void read_deferred_children() override;
    void defer_file_lines(const std::shared_ptr<FileLines>& lines) override;

private:
    void unlink(IndexLinks& links, size_t slot) const;

    std::vector<std::pair<std::string, Symbol::Ptr>> exports_;
    std::unique_ptr<StoredTree> stored_tree_;

    TextSet references_, imports_;
    std::vector<std::pair<std::string, std::string>> unlinked_imports_;  // (module, name)
    std::vector<std::pair<std::weak_ptr<IndexLinks>, size_t>> attachments_;
};

// The digests a table records of its file: of the file's bytes, and of the path's text (the
// cache's key), as the cache entries of the code tools make them.
std::string content_digest(const py::bytes& data);
std::string path_digest(const std::string& path);
// The file's bytes, with the GIL held for a file of a source's size (cache_files.hpp).
py::bytes read_source_file(const std::string& path);

}  // namespace tolcore::source_index
