// Statement nodes that own no symbol but decide how far the model reaches below them:
// expression statements, returns, if statements (and the main guard), try statements (with
// `except` or `except*` handlers), with statements and conditional expressions.
#pragma once

#include "tolcore/source_model/nodes.hpp"

namespace tolcore::source_model {

class ExprNode final : public AstNode {
public:
    NodeKind kind() const override { return NodeKind::Expr; }
    const char* type_name() const override { return "Expr"; }
    void collect_child_nodes() override;
    long end_line() const;
};

class ReturnNode final : public AstNode {
public:
    NodeKind kind() const override { return NodeKind::Return; }
    const char* type_name() const override { return "Return"; }
    void collect_child_nodes() override;
};

// Whether a syntax-tree statement is a main guard: an `if` whose test compares `__name__` with
// "__main__" (the test that flags the symbols bound in its block).
bool is_main_guard(py::handle statement);

class IfNode : public AstNode {
public:
    NodeKind kind() const override { return NodeKind::If; }
    const char* type_name() const override { return "If"; }
    void collect_child_nodes() override;
    void collect_references() override;
    // Children of a main guard's branch are flagged.
    Ptr make_child(py::handle ast_node, BaseAstNode* parent) override;
    bool is_main_guard();

private:
    std::optional<bool> main_guard_;
    AttributeReads test_reads_;  // the statement's test, which is no child
};

class TryNode final : public AstNode {
public:
    NodeKind kind() const override { return NodeKind::Try; }
    const char* type_name() const override { return "Try"; }
    void collect_child_nodes() override;
};

// A `with` block: its body is modelled as an `if` branch is; the context expressions and the
// names they bind are not.
class WithNode final : public AstNode {
public:
    NodeKind kind() const override { return NodeKind::With; }
    const char* type_name() const override { return "With"; }
    void collect_child_nodes() override;
};

class IfExpNode final : public IfNode {
public:
    NodeKind kind() const override { return NodeKind::IfExp; }
    const char* type_name() const override { return "IfExp"; }
    void collect_child_nodes() override;
};

}  // namespace tolcore::source_model
