// Symbols and the symbol tree: one named entry of a module's symbol table, keyed by its dotted
// full name (its identity: equality and hash go by full name alone), with its span, kind label,
// children in order and a weak link to its parent.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tolcore/source_model/spans.hpp"

namespace tolcore::source_model {

namespace py = pybind11;

// The kind of a copy that stands in one module for a name defined in another.
inline constexpr const char* FOREIGNER_KIND = "Foreigner";

// The name a class body spells a private name by, from the name the class's namespace holds it
// under: in `class _Cls`, `__name` is stored as `_Cls__name` (a class named by underscores alone
// mangles nothing, nor does a name that ends with two underscores). Empty when `stored` is no
// such name.
std::string spelled_in_class_body(std::string_view stored, std::string_view class_name);

class Symbol : public std::enable_shared_from_this<Symbol> {
public:
    using Ptr = std::shared_ptr<Symbol>;

    Symbol(std::string name, std::string full_name, std::shared_ptr<SourceSpan> span,
           std::string kind);
    virtual ~Symbol() = default;

    // The qualified name of the symbol's Python class; it also tags the stored state.
    virtual const char* qualname() const { return "Symbol"; }

    const std::string& name() const { return name_; }
    const std::string& full_name() const { return full_name_; }
    // Renaming keeps the parent's children consistent.
    void set_name(std::string name);
    void set_full_name(std::string full_name);

    std::shared_ptr<SourceSpan> span;
    std::string origin_name;
    std::string kind;
    bool in_main_guard = false;
    std::weak_ptr<Symbol> parent;

    const std::vector<Ptr>& children() const {
        ensure_children();
        return children_;
    }
    // A tree taken from a store may read its children on first use; every operation on the
    // children reads them first.
    void ensure_children() const {
        if (deferred_) const_cast<Symbol*>(this)->read_deferred();
    }
    Ptr child(std::string_view name) const;

    void sort_children();
    Ptr get(std::string_view dotted_path) const;
    void set_file_lines(const std::shared_ptr<FileLines>& lines);
    std::string relative_name() const;
    Ptr root();
    bool is_foreign() const { return kind == FOREIGNER_KIND; }
    // All descendants in pre-order, keyed by `path` (default: the full name) and their names.
    std::vector<std::pair<std::string, Ptr>> flatten(std::string path = {}) const;
    std::vector<std::pair<std::string, Ptr>> flatten_relative() const;
    void add_child(const Ptr& symbol, bool first = false);
    // A plain Symbol standing for this one below `new_parent` (not added to its children).
    Ptr create_child(const Ptr& new_parent, long line, std::string kind) const;

    // The stored state of this symbol and its subtree; spans without their lines.
    py::dict state() const;
    // A tree rebuilt from a stored state, every span over `lines`.
    static Ptr from_state(py::handle state, const std::shared_ptr<FileLines>& lines);
    // A new, empty symbol of the class that `qualname` names; ValueError for an unknown name.
    static Ptr make(std::string_view qualname);
    static bool has_type(std::string_view qualname);

protected:
    virtual void write_state(py::dict& state) const;
    virtual void read_state(py::dict state, const std::shared_ptr<FileLines>& lines);
    // Marks the children as not read yet: read_deferred_children reads them when they are
    // first needed; until then set_file_lines hands its lines to defer_file_lines.
    void defer_children() { deferred_ = true; }
    virtual void read_deferred_children() {}
    virtual void defer_file_lines(const std::shared_ptr<FileLines>&) {}

private:
    void read_deferred() {
        deferred_ = false;
        read_deferred_children();
    }
    void reindex();
    std::optional<size_t> position(std::string_view name) const;
    bool has_child_named_fully(const std::string& full_name) const;
    void flatten_into(const std::string& path, std::vector<std::pair<std::string, Ptr>>& out) const;

    std::string name_, full_name_;
    std::vector<Ptr> children_;
    // Few children are searched in order; more are indexed by name and by full name (most
    // symbols have few children, so the index is made only when needed).
    static constexpr size_t small_size = 8;
    struct Index {
        std::unordered_map<std::string, size_t> by_name;
        std::unordered_map<std::string, size_t> full_names;  // full name -> count among children
    };
    std::unique_ptr<Index> index_;
    bool deferred_ = false;
};

// The symbol types of the named node classes. They add nothing but keep equality and hash by
// full name; FunctionNode.SymbolType adds the anonymised fields.
class NamedSymbol : public Symbol {
public:
    using Symbol::Symbol;
    const char* qualname() const override { return "NamedNode.SymbolType"; }
};
class BlockSymbol : public NamedSymbol {
public:
    using NamedSymbol::NamedSymbol;
    const char* qualname() const override { return "BlockNode.SymbolType"; }
};
class DecoratedSymbol : public BlockSymbol {
public:
    using BlockSymbol::BlockSymbol;
    const char* qualname() const override { return "DecoratedNode.SymbolType"; }
};
class FunctionSymbol : public DecoratedSymbol {
public:
    using DecoratedSymbol::DecoratedSymbol;
    const char* qualname() const override { return "FunctionNode.SymbolType"; }
    // {"fullname": alias of the full name, "file": alias of the module's path}.
    py::dict anonymized_fields();
};
class ClassSymbol : public DecoratedSymbol {
public:
    using DecoratedSymbol::DecoratedSymbol;
    const char* qualname() const override { return "ClassNode.SymbolType"; }
};

// The path of a symbol's module: the root table's path, "" when the root has none.
// Set by the source index, which owns the module tables.
using RootPathFn = std::string (*)(const Symbol& root);
void set_root_path_function(RootPathFn fn);

}  // namespace tolcore::source_model
