// Nodes of the live-object tree: one per value the engine tracks.
//
// Parents and the owning module are held weakly, so a tree has no reference cycles; whoever
// keeps a node (an action, a caller) keeps its tree's root as well when it needs the full name.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "tolcore/objects/base/kind.hpp"

namespace tolcore::objects {

// Result of a one-sided equality: the other side decides on `undecided`.
enum class Equality { equal, unequal, undecided };

class BaseObject : public std::enable_shared_from_this<BaseObject> {
public:
    BaseObject(Kind& kind, NodeArgs args);
    virtual ~BaseObject();

    Kind& kind() const { return *kind_; }
    const std::string& type_name() const { return kind_->type_name; }

    // Fields.
    std::shared_ptr<BaseObject> module() const { return module_.lock(); }
    void set_module(const std::shared_ptr<BaseObject>& module) { module_ = module; }
    py::object py_obj;
    std::string name;

    // The tree's root (the module node), or this node when it has none.
    std::shared_ptr<BaseObject> root();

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

private:
    Kind* kind_;
    std::weak_ptr<BaseObject> module_;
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

// Equality of two nodes: this side first, then the other side, then identity.
bool nodes_equal(const BaseObject& a, const BaseObject& b);
// Python equality with the identity shortcut of tuple comparison.
bool values_equal(py::handle a, py::handle b);

// Class-level operations shared by kinds.
NodePtr object_create(Kind& self, py::handle key, py::handle value, Container& container);
NodePtr symbolic_object_create(Kind& self, py::handle key, py::handle value, Container& container);
std::vector<Kind*> in_containers(Kind& self);  // [Container]

// Casts, failing with TypeError on a node of another class.
Object& as_object(BaseObject& node);
std::shared_ptr<Object> as_object(const NodePtr& node);

}  // namespace tolcore::objects
