/*
 * Splits assignments into single variables and gives those with a plain name a symbol in their
 * scope. An assignment node turns its targets and value into target and value pairs and adds one
 * VariableNode for each. The variable then makes or takes over a symbol in make_symbol, and
 * attach_symbol hangs it under the enclosing scope's symbol.
 */
#include "tolcore/source_model/assignments.hpp"

#include "tolcore/source_model/blocks.hpp"
#include "tolcore/source_model/pyast.hpp"

namespace tolcore::source_model {

std::shared_ptr<VariableNode> VariableNode::make(ModuleBase* module, BaseAstNode* parent,
                                                 Ptr target, Ptr value) {
    auto v = std::make_shared<VariableNode>();
    v->module = module;
    v->parent = parent;
    v->target_node = std::move(target);
    v->value_node = std::move(value);
    v->post_init();
    return v;
}

void VariableNode::build_children() {
    add_child(target_node);
    add_child(value_node);
}

void VariableNode::make_symbol() {
    // Targets such as `obj.x` or `a[0]` bind no name in the scope, so they stay without a symbol.
    if (target_node->kind() != NodeKind::Name) return;
    const std::string& target = target_node->name_text();
    std::string full = enclosing_scope()->full_name() + "." + target;
    // A value with its own symbol lends it to the variable: it is renamed in place, so what it
    // already holds appears under the target's name.
    if (value_node->is_named() && value_node->symbol) {
        symbol = value_node->symbol;
        symbol->set_name(target);
        symbol->set_full_name(std::move(full));
        return;
    }
    symbol = create_symbol(target, std::move(full), value_node->span, value_node->type_name());
}

void VariableNode::attach_symbol() {
    if (!symbol) return;
    BaseAstNode* owner = enclosing_scope();
    if (!owner->is_named() || !owner->symbol) return;
    owner->symbol->add_child(symbol);
}

void AssignNode::build_children() {
    for (py::handle target : pyast::items(node, pyast::names().targets)) unpack_target(target);
}

void AssignNode::unpack_target(py::handle target) {
    Ptr target_node = make_child(target, this);
    if (!target_node->truth()) return;
    target_node->build();
    // Built anew for each target, so in `a = b = 1` the two variables do not share a value node.
    Ptr value_node = make_child(pyast::get(node, pyast::names().value), this);
    value_node->build();
    std::vector<std::pair<Ptr, Ptr>> pairs;
    if (target_node->kind() == NodeKind::Tuple && value_node->kind() == NodeKind::Tuple) {
        // `a, b = 1, 2, 3` gives the pairs a-1 and b-2; the surplus element gets no variable. When
        // the value is no tuple, as in `a, b = f()`, both names share the one value node.
        size_t n = std::min(target_node->children.size(), value_node->children.size());
        for (size_t i = 0; i < n; ++i)
            pairs.emplace_back(target_node->children[i], value_node->children[i]);
    } else if (target_node->kind() == NodeKind::Tuple) {
        for (const auto& element : target_node->children) pairs.emplace_back(element, value_node);
    } else {
        pairs.emplace_back(target_node, value_node);
    }
    if (target_node->kind() == NodeKind::Tuple) {
        unpacked_.push_back(target_node);
        if (value_node->kind() == NodeKind::Tuple) unpacked_.push_back(value_node);
    }
    for (auto& [t, v] : pairs) {
        auto variable = VariableNode::make(module, this, t, v);
        variable->in_main_guard = in_main_guard;
        add_child(std::move(variable));
    }
}

void AnnAssignNode::build_children() {
    const auto& n = pyast::names();
    py::object value = pyast::get(node, n.value);
    // A bare annotation such as `x: int` assigns nothing and yields no variable.
    if (value.is_none()) return;
    Ptr target_node = make_child(pyast::get(node, n.target), this);
    Ptr value_node = make_child(value, this);
    auto variable = VariableNode::make(module, this, std::move(target_node), std::move(value_node));
    variable->in_main_guard = in_main_guard;
    add_child(std::move(variable));
}

void ListNode::build_children() {
    for (py::handle element : pyast::items(node, pyast::names().elts))
        add_child(make_child(element, this));
}

}  // namespace tolcore::source_model
