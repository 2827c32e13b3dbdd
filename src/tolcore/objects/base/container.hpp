// Containers: nodes whose live value is a namespace (module, class, dictionary, sequence),
// mirrored as named children of the best-matching kinds.
//
// The slot contract. The actions write into the live program only through four operations of
// the container that holds the child, which must all address the same place, the child's slot
// (an attribute for a module or class, an entry for a dictionary, a position for a sequence):
//   set_child_value(child)           binds the child's value there (after reclass_instance),
//   remove_child_value(child)        unbinds it,
//   bound_child_value(child)         what is bound there now, or null when nothing is,
//   restore_child_value(child, v)    binds exactly `v` there again (no re-pointing).
// Rolling back an Add puts back what the slot held before (or unbinds it) with the last two, and
// rolling back an Update binds the value it replaced with the last (what the names bind while
// the other actions are undone must not re-point it), so a container kind whose slots are not
// attributes overrides all four together. The base answers for attribute namespaces (the live
// object's attribute mapping).
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tolcore/objects/base/node.hpp"
#include "tolcore/objects/base/patched_slots.hpp"

namespace tolcore::objects {

// Positions by the identity of a value: an open-addressing table (a value search runs for every
// value the tree builds, so it must cost a probe, not an allocation and a pointer chase).
class IdentityIndex {
public:
    explicit IdentityIndex(size_t room);
    // Records `position` for `value` unless an earlier position is recorded for it.
    void add(PyObject* value, size_t position);
    // The position recorded for `value`, or npos.
    size_t find(PyObject* value) const;
    static constexpr size_t npos = static_cast<size_t>(-1);

private:
    size_t slot_of(PyObject* value) const;
    void grow();
    std::vector<std::pair<PyObject*, size_t>> slots_;  // null: free
    size_t used_ = 0;
};

// An insertion-ordered map from a child's name to the child; storing a present name replaces
// the node in its place. Few children are searched in order; more are indexed, by name and by
// value, each index made when it is first asked (most containers are small: records, short
// lists; the children of long sequences are never looked up by name while a tree is built).
class Children {
public:
    // Keeps the node itself, never a handle (node.hpp: a handle in the tree would be a cycle).
    void set(const std::string& name, const NodePtr& node);
    // Files a child under a name that no child has (the caller knows it): no search.
    void append(const std::string& name, const NodePtr& node);
    NodePtr find(const std::string& name) const;
    // The same, looking first at position `hint` (two trees of one module list their names in
    // nearly the same order).
    NodePtr find(const std::string& name, size_t hint) const;
    // The first child, in filing order, whose value is `value` (identity); null when there is
    // none. An indexed container answers from the values the children held when filed.
    NodePtr find_value(PyObject* value) const;
    bool contains(const std::string& name) const { return position(name) != npos; }
    // The position of the child of that name, looking first at `hint`; npos when none has it.
    size_t index_of(const std::string& name, size_t hint) const;
    const NodePtr& at(size_t position) const { return items_[position].second; }
    void clear();
    // Room for `count` children in all.
    void reserve(size_t count) { items_.reserve(count); }
    size_t size() const { return items_.size(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    static constexpr size_t npos = static_cast<size_t>(-1);

private:
    static constexpr size_t small_size = 8;
    size_t position(const std::string& name) const;
    void index_value(PyObject* value, size_t position) const;

    std::vector<std::pair<std::string, NodePtr>> items_;
    // The indexes, kept up to date once made.
    mutable std::unique_ptr<std::unordered_map<std::string, size_t>> by_name_;
    mutable std::unique_ptr<IdentityIndex> by_value_;  // first position filed with a value
};

using NamespaceItems = std::vector<std::pair<py::object, py::object>>;

class Container : public Object {
public:
    Container(Kind& kind, NodeArgs args);

    Children children;
    bool is_container() const override { return true; }
    std::shared_ptr<Container> self() { return std::static_pointer_cast<Container>(self_node()); }

    NodePtr build_child(py::handle key, py::handle value);
    NodePtr build_child(py::handle key, py::handle value, const std::vector<Kind*>& candidates);
    // Builds the children from the namespace and processes every child container through this
    // same virtual call, so a kind's override (which runs Container::process for the common
    // steps) applies at every depth. A value that a container being processed on this thread
    // already mirrors is not entered again, which bounds namespaces that reach themselves.
    virtual void process();
    // Files a child under its name; a kind that names its children in its own way overrides it.
    virtual void add_child(const NodePtr& child);
    // The searches answer handles (node.hpp), which a caller may keep; `children`, parent() and
    // module() are the tree's own links, for walking it.
    NodePtr getitem(const std::string& name) const;  // KeyError when missing
    NodePtr get(const std::string& dotted_name);
    std::vector<std::string> dump() const;
    std::vector<std::pair<std::string, NodePtr>> flatten() const;
    NodePtr lookup(const std::string& name);
    NodePtr find_by_py_obj(py::handle value);
    NodePtr find_by_value(py::handle key, py::handle value);
    virtual NamespaceItems namespace_items();  // NotImplementedError here
    // The children of `other`, the new version of this container, set against this one's: the
    // ones only it has, the ones only this version has, and the pairs (old, new) that stand for
    // one slot, each in its version's order. Paired by name here.
    struct ChildPairs {
        std::vector<NodePtr> added, removed;
        std::vector<std::pair<NodePtr, NodePtr>> common;
    };
    virtual ChildPairs pair_children(Container& other);
    // Adds for the added children, deletes for the removed ones, then the comparison of each
    // pair, sorted by priority.
    Actions compare(const NodePtr& new_obj) override;
    // The comparison of one pair of children of the same name: the old child's own here.
    virtual Actions compare_child(const NodePtr& old_child, const NodePtr& new_child);
    // The slot contract (top of this file).
    virtual void set_child_value(Object& child);
    virtual void remove_child_value(Object& child);
    virtual py::object bound_child_value(const Object& child) const;
    virtual void restore_child_value(const Object& child, py::handle value);
    std::string child_path(const std::string& name) const;
    py::object public_view() const override;
    virtual std::vector<Kind*> candidate_types() const;
    virtual bool should_ignore(py::handle key, py::handle value) const;
    Equality equals(const BaseObject& other) const override;

private:
    // The attribute slots that a started patch holds (patched_slots.hpp): the base's slot
    // operations give their values to the patcher. Made with the first such slot (a tree holds
    // a container for every list and dictionary that it mirrors).
    std::unique_ptr<PatchedSlots> patched_slots_;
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

// Binds `name` to `value` as an attribute of `owner`; a module's names go into its dictionary, as
// its body's assignments bind them, never through the `__setattr__` of a module class of the
// program's (one that keeps the module's names read-only refuses the engine's writes too).
void bind_attribute(py::handle owner, py::handle name, py::handle value);

// Unbinds the attribute `name` of `owner`, a module's from its dictionary (above).
void unbind_attribute(py::handle owner, py::handle name);

}  // namespace tolcore::objects
