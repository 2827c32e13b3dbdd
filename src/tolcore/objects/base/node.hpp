// Nodes of the live-object tree: one per value the engine tracks.
//
// Ownership. Inside a tree, ownership runs downward only: a container owns its children, while a
// node's links to its parent and to its module are non-owning. A tree therefore holds no
// reference cycle: it is freed as soon as nobody holds its root or one of its nodes, and
// emptying or re-processing a container frees the old children that nobody holds.
//
// Whoever keeps a node from outside its tree -- a Python handle, an action, a C++ holder such as
// a kind that returns a node of a scratch tree -- keeps it through a handle (`handle()`): a
// pointer that shares the ownership of the node and of the handles of its parent and module,
// so of every node above it. A node thus keeps its parent, its module and its full name for as
// long as anyone holds it, also after its tree was dropped or re-processed, and dropping the last
// handle frees whatever nobody else holds. One handle record per node is shared by all its
// holders (the node remembers it weakly), so taking a handle costs an allocation only for a node
// that nobody held yet.
//
// Rules that keep it so: what a container stores in `children` is the node itself, and a node
// never stores a handle of a node of its own tree (either would hold the tree's upper part from
// below, a cycle); the container's searches answer handles, while `children`, parent() and
// module() are the tree's own links, for walking it; a fresh node from a kind's factory is its
// maker's until a container adopts it; every node that leaves C++ for Python goes as a handle
// (kind_bindings.hpp); an action takes handles of the nodes it is built with.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "tolcore/objects/base/kind.hpp"

namespace tolcore::objects {

// Result of a one-sided equality: the other side decides on `undecided`.
enum class Equality { equal, unequal, undecided };

// Not enable_shared_from_this: pybind11 would then hold every node by the node's own pointer
// instead of the handle it is given. make_node() gives a node its pointer to itself.
class BaseObject {
public:
    BaseObject(Kind& kind, NodeArgs args);
    virtual ~BaseObject();

    Kind& kind() const { return *kind_; }
    const std::string& type_name() const { return kind_->type_name; }

    // Fields.
    std::shared_ptr<BaseObject> module() const { return module_.lock(); }
    void set_module(const std::shared_ptr<BaseObject>& module);
    py::object py_obj;
    std::string name;

    // A handle: keeps this node, its parent and its module alive (see the top of this file).
    NodePtr handle() const;
    // The node itself, owned as a container owns its children.
    NodePtr self_node() const;

    virtual void post_init() {}
    std::string label(const std::string& fullname) const;
    virtual bool holds_value(py::handle key, py::handle value) const;
    virtual std::string fullname() const;  // NotImplementedError here
    std::string describe() const { return label(fullname()); }
    std::string describe_pretty() const;
    py::object to_public(py::handle public_class, py::dict extra = py::dict()) const;
    virtual py::object public_view() const;
    std::string relative_name() const;
    static bool is_primitive(py::handle value);

    // Field-wise or full-name equality, as the kind declares it.
    virtual Equality equals(const BaseObject& other) const;

    // Container and symbol access without casts; null/None where the node has none.
    virtual ContainerPtr parent() const { return nullptr; }
    virtual py::object symbol() const { return py::none(); }
    virtual bool is_container() const { return false; }

protected:
    // Called when the parent changes, so that holders of this node keep the new parent alive.
    void parent_changed();

private:
    template <class Node, class... Args>
    friend std::shared_ptr<Node> make_node(Args&&... args);

    struct HandleRecord;
    std::weak_ptr<BaseObject> self_;
    Kind* kind_;
    std::weak_ptr<BaseObject> module_;
    mutable std::weak_ptr<HandleRecord> handle_;
};

class Object : public BaseObject {
public:
    Object(Kind& kind, NodeArgs args);

    py::object key;
    ContainerPtr parent() const override { return parent_.lock(); }
    void set_parent(const ContainerPtr& parent);

    void post_init() override;
    virtual void reclass_instance(Container& parent);
    virtual bool same_value(const BaseObject& other) const;
    std::string fullname() const override;
    virtual py::object same_target(const BaseObject& other) const;
    virtual py::object is_changed(const BaseObject& other) const;
    Equality equals(const BaseObject& other) const override;

    // Serialised state: every field, the live links (py_obj, sym, mod, par) always None.
    virtual py::dict getstate() const;
    virtual void setstate(const py::dict& state);

    // Comparison (tree comparison).
    Actions update_actions(const NodePtr& new_obj);
    virtual Actions compare(const NodePtr& new_obj);
    virtual Actions add_actions(const ContainerPtr& parent);
    bool is_exported() const;
    virtual Actions delete_actions();
    virtual std::string import_path() const;
    Actions dependent_updates();
    Actions importer_updates();

protected:
    std::weak_ptr<Container> parent_;
};

class SymbolicObject : public Object {
public:
    SymbolicObject(Kind& kind, NodeArgs args);
    py::object symbol_;
    py::object symbol() const override { return symbol_; }
    Equality equals(const BaseObject& other) const override;
};

template <class Node, class... Args>
std::shared_ptr<Node> make_node(Args&&... args) {
    auto node = std::make_shared<Node>(std::forward<Args>(args)...);
    node->self_ = node;
    return node;
}

// Equality of two nodes: this side first, then the other side, then identity.
bool nodes_equal(const BaseObject& a, const BaseObject& b);
// The same for optional nodes: two nulls are equal, a null and a node are not.
bool same_node(const NodePtr& a, const NodePtr& b);
// The text of a key: the key itself when it is a str, else its str().
std::string key_text(py::handle key);
// Python equality with the identity shortcut of tuple comparison, for the engine's own values
// (code, names, symbols); the program's values are compared with user_values_equal.
bool values_equal(py::handle a, py::handle b);

// Class-level operations shared by kinds.
NodePtr object_create(Kind& self, py::handle key, py::handle value, Container& container);
NodePtr symbolic_object_create(Kind& self, py::handle key, py::handle value, Container& container);
std::vector<Kind*> in_containers(Kind& self);  // [Container]

// Casts, failing with TypeError on a node of another class.
Object& as_object(BaseObject& node);
std::shared_ptr<Object> as_object(const NodePtr& node);

}  // namespace tolcore::objects
