// The sequence kinds: a list or tuple anywhere in the tree, whose children are its items filed
// under the text of their positions. The children let a reload point the items that the new
// source built at the live classes of the same names; they are not compared one by one.
//
// A list keeps its identity: a changed list is emptied and refilled with the new items, so every
// holder of it sees them, and a rollback refills it with the items it held. A tuple cannot
// change: a changed tuple is replaced in every dictionary entry and frame local that holds it.
#pragma once

#include <vector>

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/deep_update.hpp"

namespace tolcore::objects {

class Iterable : public Container {
public:
    using Container::Container;
    // Builds the children, then remembers the positions that hold the sequence itself (they
    // have no child, and a rebuilt sequence must hold itself there again).
    void process() override;
    NamespaceItems namespace_items() override;
    py::object public_view() const override;
    // The slots of a sequence are its positions.
    void set_child_value(Object& child) override;
    void remove_child_value(Object& child) override;
    py::object bound_child_value(const Object& child) const override;
    void restore_child_value(const Object& child, py::handle value) override;

protected:
    // The values of the children after each re-pointed itself into `container`, in position
    // order, with the sequence itself wherever it held itself.
    std::vector<py::object> repointed_items(Container& container);

private:
    std::vector<size_t> own_positions_;  // positions that held the sequence itself
};

class List : public Iterable {
public:
    using Iterable::Iterable;
    // Refills the live list from the children, each re-pointed into `container`.
    void reclass_instance(Container& container) override;
    Actions compare(const NodePtr& new_obj) override;
    py::object public_view() const override;
};

class Tuple : public Iterable {
public:
    using Iterable::Iterable;
    // Points the tuple and its items at the live classes; a tuple whose items changed becomes a
    // new tuple.
    void reclass_instance(Container& container) override;
    Actions compare(const NodePtr& new_obj) override;
    py::object public_view() const override;
};

// Iterable.Update: empties the live list and refills it with the new list's items.
class IterableUpdate : public ObjectUpdate {
public:
    using ObjectUpdate::ObjectUpdate;
    py::object saved_items;  // the live list's items when the action ran (a list)
    void execute(py::list actions) override;
};

// List.Update: its rollback refills the live list with the saved items.
class ListUpdate : public IterableUpdate {
public:
    using IterableUpdate::IterableUpdate;
    void rollback() override;
};

// Tuple.DeepUpdate: points the new tuple's items at the live module first, then replaces the
// old tuple everywhere.
class TupleDeepUpdate : public ObjectDeepUpdate {
public:
    using ObjectDeepUpdate::ObjectDeepUpdate;
    void execute(py::list actions) override;
};

Kind& iterable_kind();
Kind& list_kind();
Kind& tuple_kind();

}  // namespace tolcore::objects
