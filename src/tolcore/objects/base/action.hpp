// Actions: one change to the running program each. Every action records itself in the reload's
// list before it changes anything, so a failure halfway still leaves it to be rolled back.
//
// The reload's list is a Python list of action objects, shared with the patcher and the hooks.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "tolcore/objects/base/kind.hpp"

namespace tolcore::objects {

class Action : public std::enable_shared_from_this<Action> {
public:
    explicit Action(NodePtr obj);
    virtual ~Action();

    NodePtr obj;

    // Class-level constants of the kind.
    virtual int priority() const { return 100; }
    virtual const char* name() const { return "Action"; }
    // The public view class that stands for the kind.
    virtual const char* public_class() const { return "Action"; }

    virtual void post_init() {}
    virtual void log() const;
    virtual void before_rollback() {}
    virtual void rollback() {}
    virtual bool same_target(py::handle other) const;  // NotImplementedError
    virtual void execute(py::list actions);            // NotImplementedError
    void record(py::list actions);
    virtual void finish() {}
    std::string describe() const;
    std::string describe_pretty() const;
    py::object to_public(py::handle public_class) const;
    virtual py::object public_view() const;
    // Description equality here; field-wise in the record kinds. `other` is another action.
    virtual bool equals(const Action& other) const;

protected:
    // Keeps the tree of a node alive for as long as the action needs its full name.
    void keep_tree(const NodePtr& node);

private:
    std::vector<NodePtr> roots_;
};

// Nested action kinds of the base node: they only record themselves.
class BaseAdd : public Action {
public:
    using Action::Action;
    const char* name() const override { return "Add"; }
    const char* public_class() const override { return "Add"; }
    void execute(py::list actions) override;
    bool equals(const Action& other) const override;
};

class BaseUpdate : public Action {
public:
    BaseUpdate(NodePtr obj, NodePtr new_obj);
    NodePtr new_obj;
    const char* name() const override { return "Update"; }
    const char* public_class() const override { return "Update"; }
    void execute(py::list actions) override;
    void rollback() override;
    bool equals(const Action& other) const override;
};

class BaseDelete : public Action {
public:
    using Action::Action;
    const char* name() const override { return "Delete"; }
    const char* public_class() const override { return "Delete"; }
    void execute(py::list actions) override;
    bool equals(const Action& other) const override;
};

// Nested action kinds of Object: bind, rebind and unbind one name in a live namespace.
class ObjectAdd : public BaseAdd {
public:
    ObjectAdd(NodePtr obj, ContainerPtr parent);
    ContainerPtr parent;
    void execute(py::list actions) override;
    void rollback() override;
    bool equals(const Action& other) const override;

private:
    py::object previous_;  // what the name held before, or null
    bool executed_ = false;
};

class ObjectUpdate : public BaseUpdate {
public:
    using BaseUpdate::BaseUpdate;
    void execute(py::list actions) override;
    void rollback() override;
};

class ObjectDelete : public BaseDelete {
public:
    ObjectDelete(NodePtr obj, ContainerPtr parent);
    ContainerPtr parent;
    void execute(py::list actions) override;
    void rollback() override;
    bool equals(const Action& other) const override;
};

// A required node of an action, or TypeError naming the field.
NodePtr required_node(NodePtr node, const char* field);

// `applies_to` of the kinds that do not implement it.
[[noreturn]] void applies_to_not_implemented();

// Rolls a reload back: before_rollback on every action in order, then rollback in reverse.
// Every action is rolled back even when one fails; the Exception-family errors are raised
// afterwards, one alone or several together in an ExceptionGroup.
void rollback_all(py::list actions);

// Raises the collected errors: one alone, several together in an ExceptionGroup.
void raise_together(std::vector<py::error_already_set>& errors, const char* message);

// The C++ action behind a Python action object, or null.
ActionPtr as_action(py::handle obj);

}  // namespace tolcore::objects
