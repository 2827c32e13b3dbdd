// Expression nodes: the values of assignments, decorators and the operands of statements.
// Names, attributes and calls carry a dotted name; attributes record the full names a module
// refers to; constants keep their value; lambdas carry the positions of their texts.
#pragma once

#include "tolcore/source_model/nodes.hpp"

namespace tolcore::source_model {

class DictNode final : public AstNode {
public:
    NodeKind kind() const override { return NodeKind::Dict; }
    const char* type_name() const override { return "Dict"; }
    bool is_named() const override { return true; }
    void collect_child_nodes() override;
};

class ConstantNode final : public AstNode {
public:
    NodeKind kind() const override { return NodeKind::Constant; }
    const char* type_name() const override { return "Constant"; }
    py::object constant_value;
    void post_init() override;
};

class CallNode final : public NamedExpression {
public:
    NodeKind kind() const override { return NodeKind::Call; }
    const char* type_name() const override { return "Call"; }
    void post_init() override;
    void collect_child_nodes() override;
    void collect_references() override;

private:
    AttributeReads keyword_reads_;  // the keywords' values, which are no children
};

class NameNode final : public NamedExpression {
public:
    NodeKind kind() const override { return NodeKind::Name; }
    const char* type_name() const override { return "Name"; }
    void post_init() override;
};

class AttributeNode final : public NamedExpression {
public:
    NodeKind kind() const override { return NodeKind::Attribute; }
    const char* type_name() const override { return "Attribute"; }
    Ptr owner_node;
    std::string attr_name;
    void post_init() override;
    void collect_references() override;
};

// x[i] keeps the shapes of the older syntax tree: an index node for a plain index, a slice
// node for a slice, and a fallback node with the tuple's line for an extended slice.
class SubscriptNode final : public AstNode {
public:
    NodeKind kind() const override { return NodeKind::Subscript; }
    const char* type_name() const override { return "Subscript"; }
    void collect_child_nodes() override;
    void build_children() override;
};

class SliceNode final : public AstNode {
public:
    NodeKind kind() const override { return NodeKind::Slice; }
    const char* type_name() const override { return "Slice"; }
    void set_start_line() override {}
    void post_init() override;
    void collect_references() override;

private:
    AttributeReads bound_reads_;  // its bounds and step, which are no children
};

// Its syntax node is the index expression itself.
class IndexNode final : public AstNode {
public:
    NodeKind kind() const override { return NodeKind::Index; }
    const char* type_name() const override { return "Index"; }
};

class BinOpNode final : public AstNode {
public:
    NodeKind kind() const override { return NodeKind::BinOp; }
    const char* type_name() const override { return "BinOp"; }
    void collect_child_nodes() override;
};

class BoolOpNode final : public AstNode {
public:
    NodeKind kind() const override { return NodeKind::BoolOp; }
    const char* type_name() const override { return "BoolOp"; }
    void collect_child_nodes() override;
};

class UnaryOpNode final : public AstNode {
public:
    NodeKind kind() const override { return NodeKind::UnaryOp; }
    const char* type_name() const override { return "UnaryOp"; }
    void collect_child_nodes() override;
};

class LambdaNode final : public AstNode {
public:
    NodeKind kind() const override { return NodeKind::Lambda; }
    const char* type_name() const override { return "Lambda"; }
    LambdaSpan& lambda_span() const { return static_cast<LambdaSpan&>(*span); }
    std::shared_ptr<SourceSpan> create_span() override;
    void init_span() override;
};

// The dotted name an expression node would carry ("" for a named expression without one);
// `named` tells whether the expression is a named expression at all.
std::string expression_name(py::handle expression, bool* named);

}  // namespace tolcore::source_model
