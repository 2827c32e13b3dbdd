// The module node: the source model of one file and the root of its node tree. It reads the
// file, owns the module symbol table, and drives the two passes over the file: preprocess (the
// table from the cache, or the top-level definitions and assignments of a fresh parse) and
// process (everything else, imports linked, exports, references, order, cache).
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tolcore/code_tools/cache_files.hpp"
#include "tolcore/code_tools/interpreter_pyc.hpp"
#include "tolcore/source_index/module_symbol.hpp"
#include "tolcore/source_model/blocks.hpp"

namespace tolcore::source_index {

class SourceIndex;

class ModuleNode final : public source_model::ModuleBase {
public:
    // The file as it was read: its bytes, its decoded text (absent when it is to be decoded
    // again from the bytes) and the cache fields that describe that very content; its lines,
    // once made; the syntax tree of its text when it was parsed already (read ahead).
    struct Read {
        std::shared_ptr<FileLines> lines;
        py::object data, text;
        double mtime = 0;
        int64_t mtime_ns = 0, size = 0;
        py::object tree;

        // The read of these bytes, with the state taken before it, and `text`.
        static Read of(const code_tools::cache_files::UnchangedRead& read, py::object text) {
            return {.lines = nullptr,
                    .data = read.data,
                    .text = std::move(text),
                    .mtime = read.state.mtime,
                    .mtime_ns = read.state.mtime_ns,
                    .size = read.state.size,
                    .tree = py::object()};
        }
    };
    // Reads the file as the interpreter reads source (BOM and coding cookie honoured), the
    // status first: a file changed while it is read then shows a newer time than the one
    // recorded. With `with_lines` false the lines are left to be made on first need; with
    // `decode` false the text too (the lines need it).
    static Read read_file(const std::string& path, bool with_lines = true, bool decode = true);

    // Reads the file; `index` is the source index the node belongs to.
    static std::shared_ptr<ModuleNode> make(std::string path, std::string module_name,
                                            const std::shared_ptr<SourceIndex>& index);
    // The node of a text read earlier (what a module ran): its lines and its table are of that
    // text, whatever the file holds now.
    static std::shared_ptr<ModuleNode> make_from(std::string path, std::string module_name,
                                                 const std::shared_ptr<SourceIndex>& index,
                                                 Read kept);

    std::string path, module_name;
    // The package the module's relative imports start from where its name does not tell it: a
    // module run as the main module with -m is named "__main__" and is in its package all the
    // same. Empty otherwise.
    std::string package;
    std::weak_ptr<SourceIndex> source_index;
    py::object lock;  // a re-entrant lock held while either pass builds nodes
    bool processing = false;
    // Set by the module model for a live module: once a pass has built the whole tree, the
    // syntax tree is let go (what later passes read of it is kept: the names in `__all__`), so
    // that the collector does not scan every loaded file's syntax at each full collection.
    bool drop_syntax_when_built = false;
    // Set by the module model for a saved text on trial (the sandbox's): `process` serialises
    // the stored table as always, and leaves the write of its entry file to the step that
    // `take_table_write` hands over (the module update runs it once the program runs on).
    bool write_table_later = false;
    // Set by the module model for that same text: its `from module import name` of a module
    // that the index does not have yet is kept aside by the table, since the text's run may be
    // what imports that module (the table is built before the text runs).
    bool links_imports_after_run = false;

    std::shared_ptr<ModuleSymbol> table() const {
        return std::static_pointer_cast<ModuleSymbol>(symbol);
    }
    std::shared_ptr<SourceIndex> index() const;

    void post_init() override;
    std::shared_ptr<source_model::SourceSpan> create_span() override;
    void init_span() override;
    std::string full_name() const override { return module_name; }

    // The file as the interpreter reads source (BOM and coding cookie honoured, universal line
    // ends), split into lines as the syntax tree counts them.
    std::shared_ptr<FileLines> read_lines() const;
    // The file's modification time and size when the lines of the node's table were read.
    code_tools::SourceStamp read_stamp() const { return {mtime_, mtime_ns_, size_}; }
    void add_reference(const std::string& full_name) override;
    std::shared_ptr<Symbol> find_symbol_by_name(const std::string& name) override;

    void preprocess();
    void register_table();
    void process();
    void add_foreign_symbol();
    void collect_exports();
    std::string resolve_relative(long level) const;
    void save_cache();
    // The write that `process` left (empty when there is none), given up by the node.
    std::function<void()> take_table_write() { return std::exchange(table_write_, {}); }
    std::shared_ptr<ModuleSymbol> load_cache();
    // Lets go of the syntax objects held by the node tree (the nodes themselves stay).
    void drop_syntax();

private:
    Read read() const { return read_file(path); }
    // Records the modification time and size in `file` as those of the node's lines.
    void keep_stamp(const Read& file);
    // The digest of the bytes the lines were made from, computed on first need: a table taken
    // from the cache for an unchanged file needs none.
    const std::string& content_hash();
    // Whether the lines read at construction are those of the stored table's content.
    bool lines_match(const ModuleSymbol& stored);

    py::object source_, data_, tree_;  // all dropped once preprocess has used them
    // The text read earlier that the node is made from (make_from), until the span takes it.
    std::optional<Read> kept_;
    bool from_kept_ = false;
    // The text elements of the last top-level `__all__` list, read from the syntax tree.
    std::optional<std::vector<std::string>> all_names_;
    double mtime_ = 0;
    int64_t mtime_ns_ = 0, size_ = 0;
    std::string content_hash_;
    std::function<void()> table_write_;
};

}  // namespace tolcore::source_index
