// Source nodes: the base protocol of every node made from a file's syntax tree (tree links,
// span, the build recursion, full names, symbols and their attachment) and the registry that
// maps syntax classes to node classes.
//
// The node roles of the model (named node, syntax node, own name) are flags of one C++ class
// chain; the Python classes follow that chain (node_classes.cpp).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tolcore/pyutil/recursion.hpp"
#include "tolcore/source_model/spans.hpp"
#include "tolcore/source_model/symbols.hpp"

namespace tolcore::source_model {

namespace py = pybind11;

enum class NodeKind : uint8_t {
    UnknownSyntax,
    Function,
    Expr,
    Return,
    If,
    Try,
    With,
    IfExp,
    Import,
    ImportFrom,
    Class,
    Dict,
    Constant,
    Call,
    Lambda,
    Name,
    Attribute,
    Subscript,
    Slice,
    Index,
    BinOp,
    BoolOp,
    UnaryOp,
    Assign,
    AnnAssign,
    List,
    Tuple,
    Module,
    Variable,
    ImportedName,
    UnknownNode,
};

// A set of node kinds for the class filter of build.
using KindMask = uint64_t;
constexpr KindMask kind_bit(NodeKind k) {
    return KindMask(1) << unsigned(k);
}

class ModuleBase;

// Thrown when an import reaches a module that is being processed; caught by the processing of
// the module whose build raised it. Python sees source_model.ProcessingCycleError.
struct ProcessingCycleError : std::exception {
    const char* what() const noexcept override { return "processing cycle"; }
};

class BaseAstNode : public std::enable_shared_from_this<BaseAstNode> {
public:
    using Ptr = std::shared_ptr<BaseAstNode>;
    virtual ~BaseAstNode() = default;

    virtual NodeKind kind() const = 0;
    virtual const char* type_name() const = 0;
    virtual bool truth() const { return true; }
    // NamedNode: owns a symbol. HasName: has its own name. AstNode: made from a syntax node.
    virtual bool is_named() const { return false; }
    virtual bool has_name() const { return false; }
    virtual bool is_ast() const { return false; }

    ModuleBase* module = nullptr;
    BaseAstNode* parent = nullptr;
    // Levels below the tree's root (the parent's plus one), set by the post-construction step.
    unsigned depth = 0;
    std::vector<Ptr> children;
    bool in_main_guard = false;
    std::shared_ptr<SourceSpan> span;
    bool processed = false;
    // NamedNode
    std::shared_ptr<Symbol> symbol;
    // HasName
    std::optional<std::string> name;
    // AstNode
    py::object node;
    std::vector<py::object> child_nodes;

    // The post-construction step: child syntax nodes (syntax nodes), span, span hook.
    virtual void post_init();
    virtual void collect_child_nodes() {}
    virtual std::shared_ptr<SourceSpan> create_span();
    virtual void init_span();
    virtual void set_start_line();

    virtual void build_children();
    virtual void make_symbol() {}
    virtual void attach_symbol();
    virtual void collect_references();
    // A node of the registry's class for `ast_node`, below `parent`, carrying this node's
    // main-guard flag.
    virtual Ptr make_child(py::handle ast_node, BaseAstNode* parent);
    // A new symbol of this node class's symbol type, carrying the node's main-guard flag.
    virtual std::shared_ptr<Symbol> create_symbol(std::string name, std::string full_name,
                                                  std::shared_ptr<SourceSpan> span,
                                                  std::string kind);

    void ensure_symbol();
    // The build recursion; `mask` filters the direct children by exact kind.
    void build(std::optional<KindMask> mask = std::nullopt);
    bool is_fully_processed() const;
    bool is_in_function() const;
    virtual std::string full_name() const;
    void add_child(Ptr child, bool first = false);
    BaseAstNode* enclosing_scope();
    // The node's own name, "" while it has none.
    const std::string& name_text() const;
    const FileLines& lines() const { return *span->file_lines; }

protected:
    virtual std::shared_ptr<Symbol> new_symbol(std::string name, std::string full_name,
                                               std::shared_ptr<SourceSpan> span, std::string kind);
};

// The depth guard of every recursion over a node tree: it enters the interpreter's recursion
// guard at every third level of the tree. The interpreter counts a level of syntax as a third
// of a frame (it parses and compiles expressions nested up to three times its recursion limit),
// so whatever it compiles, the model builds, and a deeper tree raises RecursionError instead of
// exhausting the C++ stack.
class LevelGuard {
public:
    explicit LevelGuard(const BaseAstNode& node) {
        if (node.depth % 3 == 0) guard_.emplace(" while building source nodes");
    }

private:
    std::optional<pyutil::RecursionGuard> guard_;
};

// A node made from one syntax node: every node class of the registry.
class AstNode : public BaseAstNode {
public:
    bool is_ast() const override { return true; }
    void init_span() override { set_start_line(); }
};

// Roles of the model that have no own C++ class: NamedNode, HasName, NamedExpression.
class NamedNode : public BaseAstNode {
public:
    bool is_named() const override { return true; }
};

class NamedExpression : public AstNode {
public:
    bool has_name() const override { return true; }
};

// The module attributes that syntax which is no child of the model reads as the module runs
// (`consts.LIMIT > 2`, a call's `categories=consts.LEVELS`, an `if consts.FAST:` test, the
// bounds of `DATA[:consts.N]`): they are the module's references, as an attribute node's are.
// Read from the tree at construction, since the tree may be dropped; nothing is read for syntax
// inside a function, which runs later, nor in a lambda's body.
class AttributeReads {
public:
    void read(const BaseAstNode& owner, py::handle expression);
    void add_to(ModuleBase* module) const;

private:
    std::vector<std::string> chains_;
};

// The fallback node of syntax without a node class: keeps its place, has no children. What its
// syntax reads (`[n for n in consts.NAMES]`, `f"{consts.LIMIT}"`) is kept in `reads_`.
class UnknownSyntax final : public AstNode {
public:
    NodeKind kind() const override { return NodeKind::UnknownSyntax; }
    const char* type_name() const override { return "UnknownSyntax"; }
    void post_init() override;
    void attach_symbol() override {}
    void collect_references() override;

private:
    AttributeReads reads_;
};

// A placeholder that is false in a truth test; nothing in the system makes one.
class UnknownNode final : public BaseAstNode {
public:
    NodeKind kind() const override { return NodeKind::UnknownNode; }
    const char* type_name() const override { return "UnknownNode"; }
    bool truth() const override { return false; }
};

// The root of a file's node tree, as far as the source model needs it; the source index
// builds the module node itself on it.
class ModuleBase;

// ---------------------------------------------------------------------------------------------
// Registry

using NodeFactory = BaseAstNode::Ptr (*)(ModuleBase* module, py::handle ast_node,
                                         BaseAstNode* parent);

// Adds or replaces the node class for an exact syntax class.
void register_node_class(PyTypeObject* ast_type, NodeFactory factory);
// The node for `ast_node` made by the class registered for its exact type, UnknownSyntax when
// there is none; constructed with module, node and parent, its post-construction step run.
BaseAstNode::Ptr create_node(ModuleBase* module, py::handle ast_node, BaseAstNode* parent);

template <typename T>
BaseAstNode::Ptr construct(ModuleBase* module, py::handle ast_node, BaseAstNode* parent) {
    auto n = std::make_shared<T>();
    n->module = module;
    n->node = py::reinterpret_borrow<py::object>(ast_node);
    n->parent = parent;
    n->post_init();
    return n;
}

// Fills the registry with the node classes of the source model (idempotent).
void register_source_model_nodes();

}  // namespace tolcore::source_model
