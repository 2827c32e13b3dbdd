// Containers: nodes whose live value is a namespace (module, class, dictionary, sequence),
// mirrored as named children of the best-matching kinds.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tolcore/objects/base/node.hpp"

namespace tolcore::objects {

// An insertion-ordered map from a child's name to the child; storing a present name replaces
// the node in its place.
class Children {
public:
    void set(const std::string& name, NodePtr node);
    NodePtr find(const std::string& name) const;
    // The same, looking first at position `hint` (two trees of one module list their names in
    // nearly the same order).
    NodePtr find(const std::string& name, size_t hint) const;
    bool contains(const std::string& name) const { return index_.count(name) != 0; }
    void clear();
    size_t size() const { return items_.size(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<std::pair<std::string, NodePtr>> items_;
    std::unordered_map<std::string, size_t> index_;
};

using NamespaceItems = std::vector<std::pair<py::object, py::object>>;

class Container : public Object {
public:
    Container(Kind& kind, NodeArgs args);

    Children children;
    bool is_container() const override { return true; }
    std::shared_ptr<Container> self() {
        return std::static_pointer_cast<Container>(shared_from_this());
    }

    NodePtr build_child(py::handle key, py::handle value);
    NodePtr build_child(py::handle key, py::handle value, const std::vector<Kind*>& candidates);
    void process();
    void add_child(const NodePtr& child);
    NodePtr getitem(const std::string& name) const;  // KeyError when missing
    NodePtr get(const std::string& dotted_name);
    std::vector<std::string> dump() const;
    std::vector<std::pair<std::string, NodePtr>> flatten() const;
    NodePtr lookup(const std::string& name);
    NodePtr find_by_py_obj(py::handle value);
    NodePtr find_by_value(py::handle key, py::handle value);
    virtual NamespaceItems namespace_items();  // NotImplementedError here
    Actions compare(const NodePtr& new_obj) override;
    virtual void set_child_value(Object& child);
    virtual void remove_child_value(Object& child);
    // The value bound under the child's name right now, or null when none is bound; an added
    // name that is rolled back gets this value again.
    virtual py::object bound_child_value(const Object& child) const;
    virtual void restore_child_value(const Object& child, py::handle value);
    std::string child_path(const std::string& name) const;
    py::object public_view() const override;
    virtual std::vector<Kind*> candidate_types() const;
    virtual bool should_ignore(py::handle key, py::handle value) const;
    Equality equals(const BaseObject& other) const override;

private:
    // `path` holds the live values of the containers being processed, outermost first.
    void process_on(std::vector<PyObject*>& path);
};

class SymbolicContainer : public Container {
public:
    SymbolicContainer(Kind& kind, NodeArgs args);
    py::object symbol_;
    py::object symbol() const override { return symbol_; }

    bool is_foreign_name(const std::string& name) const;
    NamespaceItems in_source_order(py::handle mapping) const;
    NamespaceItems namespace_items() override;
};

// The container of a node, failing with an internal error when it has none.
ContainerPtr require_parent(const BaseObject& node, const char* what);
std::shared_ptr<Container> as_container(const NodePtr& node);  // null when not a container

// Sorts actions by priority, highest first, keeping the order of equal priorities.
void sort_by_priority(Actions& actions);

}  // namespace tolcore::objects
