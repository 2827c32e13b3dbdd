/*
 * Passes source nodes between C++ and Python and turns a filter of node classes into a bit mask.
 * For nodes other than modules, wrap gives Python a second owner whose deleter frees nothing but
 * holds the node and its module; unwrap goes back to the node's own shared ownership. Classes
 * enter a process-wide table through record_node_class and kind_mask looks them up there, so
 * recording has to come first.
 */
#include "tolcore/source_model/python_conversions.hpp"

#include <unordered_map>

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/source_model/blocks.hpp"

namespace tolcore::source_model {

namespace {

std::unordered_map<PyObject*, NodeKind>& node_classes() {
    // Keyed by the bare address: no reference to the class is taken here.
    static auto* m = new std::unordered_map<PyObject*, NodeKind>();
    return *m;
}

}  // namespace

void record_node_class(py::handle cls, NodeKind kind) {
    node_classes()[cls.ptr()] = kind;
}

py::object wrap(BaseAstNode* node) {
    return node ? wrap(node->shared_from_this()) : py::object(py::none());
}

py::object wrap(const BaseAstNode::Ptr& node) {
    if (!node) return py::none();
    if (node->kind() == NodeKind::Module) return py::cast(node);
    std::shared_ptr<BaseAstNode> keep_module;
    if (node->module) keep_module = node->module->shared_from_this();
    std::shared_ptr<BaseAstNode> holder(node.get(), [node, keep_module](BaseAstNode*) {});
    return py::cast(holder);
}

py::list wrap_all(const std::vector<BaseAstNode::Ptr>& nodes) {
    py::list result;
    for (const auto& n : nodes) result.append(wrap(n));
    return result;
}

BaseAstNode::Ptr unwrap(py::handle node) {
    auto* raw = py::cast<BaseAstNode*>(node);
    if (!raw) throw py::type_error("a source node is required");
    return raw->shared_from_this();
}

std::optional<KindMask> kind_mask(py::handle classes) {
    if (classes.is_none()) return std::nullopt;
    KindMask mask = 0;
    bool any = false;
    for (auto cls : classes) {
        any = true;
        auto it = node_classes().find(cls.ptr());
        // A class that makes no nodes still makes the filter non-empty.
        mask |= it == node_classes().end() ? (KindMask(1) << 63) : kind_bit(it->second);
    }
    // An empty iterable thus means the same as None: no filter, not one that matches nothing.
    if (!any) return std::nullopt;
    return mask;
}

}  // namespace tolcore::source_model
