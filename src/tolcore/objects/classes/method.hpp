// The method kind: a Python function defined in a class body, and the base of every member kind
// whose value is, or wraps, a function (the decorated, cached, lambda, class and static method
// kinds, the generated methods of dataclasses and the accessors of properties).
//
// A method is updated in place as a function is (its live function object receives the new
// code). What a member adds: it sits in classes only, removing it deletes it from the live class
// (no failure), binding it never re-points instances, and a member that cannot take its new
// version in place -- a new member, a member whose decorators changed, or one whose new code has
// other free variables (it started or stopped calling zero-argument super()) -- is made anew:
// the whole class statement of the new source runs again in a scratch namespace of the live
// module, and the member found in that scratch class is bound on the live class, its __class__
// cell pointed at the live class.
#pragma once

#include "tolcore/objects/values/function.hpp"

namespace tolcore::objects {

class Method : public Function {
public:
    using Function::Function;

    // The class node that holds the member.
    virtual ContainerPtr owner_class() const { return parent(); }
    void reclass_instance(Container&) override {}
    Actions delete_actions() override;
    // A generated method in the new version (a dataclass's, where the new body no longer
    // defines it) is bound in its place (WrapperDescriptor.Update).
    Actions compare(const NodePtr& new_obj) override;
    py::object public_view() const override;
    // Other free variables: the member is made anew and rebound (Method.Rebind).
    Actions changed_closure(const NodePtr& new_obj) override;
    // Another definition in the new version (`static = staticmethod(fancy)`): the same.
    Actions other_definition(const NodePtr& new_obj) override;
};

std::shared_ptr<Method> as_method(const NodePtr& node);

// Makes `member` (a member node of the new tree) anew for the live container `live_parent`
// (the live class, or the live property of an accessor): runs the new class statement of the
// member's class in a scratch namespace whose globals are the live module's, builds the node
// tree of that scratch class with the kind of the member's class, and returns the node at the
// member's place in it. Its functions are instrumented and fingerprinted when frame reloading is
// on, and their __class__ cells (and any cell holding the scratch class) point at the live class.
NodePtr materialise_member(const BaseObject& member, Container& live_parent);

// The scratch class of that first step: the class statement of `new_class` (a class node of the
// new tree) run in a new namespace with the live module's globals (holding, for a class nested
// in another, the live enclosing class's attributes). What its decorators and its bases'
// `__init_subclass__` registered of it is pointed at `live_class` (a node of the live tree), the
// class it stands for.
py::object scratch_class(const Object& new_class, const BaseObject& live_module,
                         const BaseObject& live_class);

// Points a function made in a scratch class at the live class: its __class__ cell, and any cell
// holding the scratch class; a function without them, or another value, is left as it is.
void point_at_live_class(py::handle function, py::handle scratch, py::handle live);

// Binds `value` under the member's name in `holder` (the live class), or, for a null value,
// unbinds what the name holds there now.
void put_back(Container& holder, Object& member, const py::object& value);

// Method.Add: binds on the live class the member made anew.
class MethodAdd : public FunctionAdd {
public:
    using FunctionAdd::FunctionAdd;
    void execute(py::list actions) override;
    NodePtr materialise_method() const;
};

// Method.DeepUpdate: the decorators or the value's type changed: the member made anew takes
// the old value's place in every dictionary (the live class's namespace among them) and frame.
class MethodDeepUpdate : public FunctionDeepUpdate {
public:
    using FunctionDeepUpdate::FunctionDeepUpdate;
    void execute(py::list actions) override;
};

// Method.Rebind (shown as an Update): the member made anew replaces the live class attribute;
// the rollback puts the old one back.
class MethodRebind : public ObjectUpdate {
public:
    using ObjectUpdate::ObjectUpdate;
    // The live class attribute at construction; null when the class did not hold one.
    py::object saved_value;
    void post_init() override;
    void execute(py::list actions) override;
    void rollback() override;
};

Kind& method_kind();

}  // namespace tolcore::objects
