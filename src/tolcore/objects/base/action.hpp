// Actions: one change to the running program each. Every action records itself in the reload's
// list before it changes anything, so a failure halfway still leaves it to be rolled back.
//
// The class-level side of an action (name, priority, public view, `applies_to`) is its action
// kind (kind.hpp); an action holds handles of its nodes (node.hpp), so the nodes keep their
// containers and full names for as long as the action lives. The reload's list is a Python list
// of action objects, shared with the patcher and the hooks.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "tolcore/objects/base/class_successor.hpp"
#include "tolcore/objects/base/kind.hpp"

namespace tolcore::objects {

class Object;

class Action : public std::enable_shared_from_this<Action> {
public:
    // Every action kind constructs from its kind, the node and one second field (a container or
    // a new node) that the kind may ignore.
    Action(const ActionKind& kind, NodePtr obj, NodePtr second = nullptr);
    virtual ~Action();

    NodePtr obj;

    const ActionKind& kind() const { return *kind_; }
    // Class-level constants of the kind.
    int priority() const { return kind_->priority; }
    const std::string& name() const { return kind_->name; }

    virtual void post_init() {}
    // Runs before the span in which the module update executes its actions (pyutil's
    // ExclusiveSpan): the searches and look-ups that `execute` and `rollback` need, and anything
    // else that may release the interpreter, are done here.
    virtual void prepare() {}
    // The code object that executing the action takes away from a live function (which a
    // thread inside that function would go on running), or null.
    virtual py::object replaced_code() const { return py::object(); }
    virtual void log() const;
    virtual void before_rollback() {}
    virtual void rollback() {}
    virtual bool same_target(py::handle other) const;  // NotImplementedError
    virtual void execute(py::list actions);            // NotImplementedError
    void record(py::list actions);
    virtual void finish() {}
    virtual std::string describe() const;
    virtual std::string describe_pretty() const;
    py::object to_public(py::handle public_class) const;
    virtual py::object public_view() const;
    // Description equality here; field-wise in the record kinds. `other` is another action.
    virtual bool equals(const Action& other) const;

private:
    const ActionKind* kind_;
};

// Nested action kinds of the base node: they only record themselves.
class BaseAdd : public Action {
public:
    using Action::Action;
    void execute(py::list actions) override;
    bool equals(const Action& other) const override;
};

class BaseUpdate : public Action {
public:
    BaseUpdate(const ActionKind& kind, NodePtr obj, NodePtr new_obj);
    NodePtr new_obj;
    void execute(py::list actions) override;
    void rollback() override;
    bool equals(const Action& other) const override;
};

class BaseDelete : public Action {
public:
    using Action::Action;
    void execute(py::list actions) override;
    bool equals(const Action& other) const override;
};

// Nested action kinds of Object: bind, rebind and unbind one name in a live namespace.
class ObjectAdd : public BaseAdd {
public:
    ObjectAdd(const ActionKind& kind, NodePtr obj, NodePtr parent);
    ContainerPtr parent;
    void execute(py::list actions) override;
    void rollback() override;
    bool equals(const Action& other) const override;

protected:
    // Remembers what the child's slot holds before this action binds it, for the rollback; a kind
    // whose Add binds the slot in its own way calls it first and keeps this rollback.
    void remember_slot(const Object& child);

private:
    py::object previous_;  // what the name held before, or null
    bool executed_ = false;
};

class ObjectUpdate : public BaseUpdate {
public:
    using BaseUpdate::BaseUpdate;
    void execute(py::list actions) override;
    void rollback() override;

private:
    ClassSuccessor successor_;  // the instances of a class made anew by a call
};

class ObjectDelete : public BaseDelete {
public:
    ObjectDelete(const ActionKind& kind, NodePtr obj, NodePtr parent);
    ContainerPtr parent;
    void execute(py::list actions) override;
    void rollback() override;
    bool equals(const Action& other) const override;
};

// A required node of an action, as a handle, or TypeError naming the field.
NodePtr required_node(const NodePtr& node, const char* field);

// Rolls a reload back: before_rollback on every action in order, then rollback in reverse, all
// in one span that no other thread of the program enters (pyutil/exclusive_span.hpp).
// Every action is rolled back even when one fails; the Exception-family errors are raised
// afterwards, one alone or several together in an ExceptionGroup.
void rollback_all(py::list actions);

// Runs one step of a rollback, keeping an Exception-family error for later and letting others
// through.
template <typename F>
void collecting(std::vector<py::error_already_set>& errors, F&& step);

// Raises the collected errors: one alone, several together in an ExceptionGroup.
void raise_together(std::vector<py::error_already_set>& errors, const char* message);

// The C++ action behind a Python action object, or null.
ActionPtr as_action(py::handle obj);

// ---- implementation

void keep_error(std::vector<py::error_already_set>& errors);  // inside a catch (...)

template <typename F>
void collecting(std::vector<py::error_already_set>& errors, F&& step) {
    try {
        step();
    } catch (...) {
        keep_error(errors);
    }
}

}  // namespace tolcore::objects
