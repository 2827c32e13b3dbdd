// Assignments, variables, lists and tuples: module and class variables become symbols whose
// kind is their value's node kind, tuple targets unpacked element by element.
#pragma once

#include "tolcore/source_model/nodes.hpp"

namespace tolcore::source_model {

class VariableNode final : public NamedNode {
public:
    NodeKind kind() const override { return NodeKind::Variable; }
    const char* type_name() const override { return "Variable"; }
    Ptr target_node, value_node;

    static std::shared_ptr<VariableNode> make(ModuleBase* module, BaseAstNode* parent, Ptr target,
                                              Ptr value);
    void build_children() override;
    void make_symbol() override;
    void attach_symbol() override;
};

class AssignNode : public AstNode {
public:
    NodeKind kind() const override { return NodeKind::Assign; }
    const char* type_name() const override { return "Assign"; }
    void build_children() override;
    void unpack_target(py::handle target);

private:
    // The tuples an unpacking took its pairs from: each element names its tuple as its parent,
    // and the assignment keeps the tuple as long as its variables hold the element.
    std::vector<Ptr> unpacked_;
};

class AnnAssignNode final : public AssignNode {
public:
    NodeKind kind() const override { return NodeKind::AnnAssign; }
    const char* type_name() const override { return "AnnAssign"; }
    void build_children() override;
};

class ListNode : public AstNode {
public:
    NodeKind kind() const override { return NodeKind::List; }
    const char* type_name() const override { return "List"; }
    void build_children() override;
};

class TupleNode final : public ListNode {
public:
    NodeKind kind() const override { return NodeKind::Tuple; }
    const char* type_name() const override { return "Tuple"; }
};

}  // namespace tolcore::source_model
