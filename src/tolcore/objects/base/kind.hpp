// Kinds: the class-level side of the object tree.
//
// A node kind (`Kind`) holds what a node class declares at class level: its type name, its
// matching weight and test, the containers it may sit in, its factories, and the table of its
// nested action kinds (Add, Update, Delete, DeepUpdate and any of its own). An action kind
// (`ActionKind`) holds the same for an action class: its display name, priority, public view,
// the class-level test `applies_to`, and its factory.
//
// Kinds are C++ records made once and never freed (they hold the Python class that shows them).
// A kind starts as a copy of its base kind and replaces what it declares itself, the way a
// subclass inherits class-level members; a kind that declares no nested action of some name
// uses its base's. The comparison always builds the nested action kind of the node's own kind.
//
// How a kind is declared (the one path for every kind of every objects/ subfolder):
//   1. Node class, in the kind's own .hpp/.cpp: derive from the node class of the base kind,
//      take the constructor (Kind&, NodeArgs) (`using Base::Base;`) and override what differs.
//   2. Kind record, in the same .cpp: an accessor holding one function-local static made by
//      declare_kind<NodeClass>(base kind, "TypeName", {KindSpec fields that differ}).
//   3. Nested action kinds, in the same initialiser: declare_action<ActionClass>(kind, "Update",
//      {ActionSpec}) for each action the kind declares. An action class whose behaviour is its
//      base's and that differs only at class level (name, applies_to) is Nested<Base, Tag>;
//      its constructor takes (const ActionKind&, NodePtr obj, NodePtr second).
//   4. Python face, in the subfolder's bindings.cpp (objects/base/kind_bindings.hpp):
//      bind_kind<Node, BaseNode>(module, kind), bind_node_constructor(...) when Python builds
//      nodes of it, bind_action<Action, BaseAction>(kind, "Update", fields) for each nested action
//      it declares; then the class name in the module's __all__, in registration order. A new
//      subfolder's module joins objects/package.cpp, in module order.
// A node's comparison builds its kind's nested actions, never a fixed class:
// kind().action("Update").create(self_node(), new_obj), or kind().first_applying({"DeepUpdate",
// "Move", "Update"}, self_node(), new_obj) where the kind's action kinds decide by applies_to.
//
// Example: a function kind with its own Update and a kind-specific Move.
//   class Function : public SymbolicObject { using SymbolicObject::SymbolicObject; ... };
//   class FunctionUpdate : public ObjectUpdate { using ObjectUpdate::ObjectUpdate; ... };
//   using FunctionMove = Nested<FunctionUpdate, struct MoveTag>;
//   bool is_move(const ActionKind&, const NodePtr& obj, const NodePtr& new_obj);
//   Kind& function_kind() {
//       static Kind& k = [] () -> Kind& {
//           Kind& f = declare_kind<Function>(symbolic_object_kind(), "Function",
//                                            {.weight = 100, .matches = &is_function});
//           declare_action<FunctionUpdate>(f, "Update", {.applies_to = &is_update});
//           declare_action<FunctionMove>(f, "Move", {.name = "Move", .applies_to = &is_move,
//                                                    .base = &f.action("Update")});
//           return f;
//       }();
//       return k;
//   }
//   // values/bindings.cpp
//   auto cls = bind_kind<Function, SymbolicObject>(m, function_kind());
//   bind_action<FunctionUpdate, ObjectUpdate>(function_kind(), "Update", ActionFields::new_obj);
//   bind_action<FunctionMove, FunctionUpdate>(function_kind(), "Move", ActionFields::new_obj);
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolcore::objects {

namespace py = pybind11;

class BaseObject;
class Container;
class Action;
using NodePtr = std::shared_ptr<BaseObject>;
using ContainerPtr = std::shared_ptr<Container>;
using ActionPtr = std::shared_ptr<Action>;
using Actions = std::vector<ActionPtr>;

struct Kind;
struct ActionKind;

// Constructor arguments of a node, in field order.
struct NodeArgs {
    std::shared_ptr<BaseObject> module;  // the module node; null for a module node itself
    py::object py_obj;
    py::object key;
    ContainerPtr parent;
    py::object symbol;  // None when the kind has no symbol or the source has none
};

// ---- action kinds

struct ActionKind {
    std::string name = "Action";          // display name, the first word of every description
    int priority = 100;                   // higher runs earlier
    std::string public_class = "Action";  // the public view class that stands for the kind
    const ActionKind* base = nullptr;

    // Class-level: whether this is the action to take for a pair of old and new node. Null: not
    // implemented (NotImplementedError), as in Action and the generic Add, Update and Delete.
    bool (*applies_to)(const ActionKind& self, const NodePtr& obj,
                       const NodePtr& new_obj) = nullptr;
    // Builds an action of this kind. `second` is the container for Add and Delete, the new node
    // for Update and DeepUpdate, and unused by Action itself.
    ActionPtr (*make)(const ActionKind& self, NodePtr obj, NodePtr second) = nullptr;

    // The Python class that shows actions of this kind (borrowed from a leaked reference).
    py::handle py_class;

    bool applies(const NodePtr& obj, const NodePtr& new_obj) const;
    ActionPtr create(NodePtr obj, NodePtr second = nullptr) const;  // post_init already run
    bool derives_from(const ActionKind& other) const;
};

// What an action kind declares differently from its base; empty fields are inherited.
struct ActionSpec {
    std::string name{};
    std::optional<int> priority{};
    std::string public_class{};
    bool (*applies_to)(const ActionKind&, const NodePtr&, const NodePtr&) = nullptr;
    // The base action kind; by default the owner's base kind's nested action of the same name.
    const ActionKind* base = nullptr;
};

// The root of all action kinds (`Action`).
ActionKind& action_kind();
// The action kind shown by a Python class (or the nearest registered class of its MRO), or
// TypeError.
const ActionKind& action_kind_for_class(py::handle cls);
// Every action kind made so far, in order of making.
const std::vector<ActionKind*>& all_action_kinds();

// ---- node kinds

struct Kind {
    std::string type_name;
    std::string namespace_;  // set by the integrations manager on plug-in kinds
    std::vector<Kind*> bases;
    bool declared_abstract = false;

    // Class-level operations; `self` is the kind they are called on.
    bool (*matches)(Kind& self, py::handle key, py::handle value, Container* container) = nullptr;
    std::optional<long> weight;  // the base node declares none
    std::vector<Kind*> (*container_class)(Kind& self) = nullptr;
    NodePtr (*create)(Kind& self, py::handle key, py::handle value, Container& container) = nullptr;
    // Builds a node of this kind from constructor arguments (`create_for`).
    NodePtr (*construct)(Kind& self, NodeArgs args) = nullptr;

    // The nested action kinds by name, in order of declaration (inherited ones first).
    std::vector<std::pair<std::string, ActionKind*>> actions;

    // The Python class that shows nodes of this kind (borrowed from a leaked reference).
    py::handle py_class;

    // A kind derives from itself and from every kind reachable through `bases`.
    bool derives_from(const Kind& other) const;
    bool is_a_symbolic_container() const;

    long match_weight() const;                // AttributeError when the kind declares none
    std::vector<Kind*> allowed_containers();  // NotImplementedError when missing
    bool accepts(py::handle key, py::handle value, Container* container);
    NodePtr create_node(py::handle key, py::handle value, Container& container);
    NodePtr create_for(NodeArgs args);

    // The nested action kind of that name (AttributeError when the kind has none), and whether
    // there is one.
    const ActionKind& action(const std::string& name) const;
    bool has_action(const std::string& name) const;
    void set_action(const std::string& name, ActionKind& kind);
    // The comparison's choice among nested action kinds: asks them in the given order and
    // builds the first whose applies_to holds for the pair; null when none does.
    ActionPtr first_applying(std::initializer_list<const char*> names, const NodePtr& obj,
                             const NodePtr& new_obj) const;
};

// What a node kind declares differently from its base; empty fields are inherited (the abstract
// flag never is).
struct KindSpec {
    bool declared_abstract = false;
    std::optional<long> weight{};
    bool (*matches)(Kind&, py::handle, py::handle, Container*) = nullptr;
    std::vector<Kind*> (*container_class)(Kind&) = nullptr;
    NodePtr (*create)(Kind&, py::handle, py::handle, Container&) = nullptr;
    Kind* second_base = nullptr;  // for kinds that name two bases
};

// A new kind whose operations start as those of `base`, then those of `spec`.
Kind& derive(Kind& base, std::string type_name, const KindSpec& spec = {});

// Makes a node of the C++ class `Node` (node.hpp); the only way nodes are made.
template <class Node, class... Args>
std::shared_ptr<Node> make_node(Args&&... args);

template <class Node>
NodePtr construct_as(Kind& self, NodeArgs args) {
    return make_node<Node>(self, std::move(args));
}

// A kind whose nodes are of the C++ class `Node`.
template <class Node>
Kind& declare_kind(Kind& base, std::string type_name, const KindSpec& spec = {}) {
    Kind& kind = derive(base, std::move(type_name), spec);
    kind.construct = &construct_as<Node>;
    return kind;
}

// A new action kind that starts as a copy of `base`.
ActionKind& derive_action(const ActionKind& base, const ActionSpec& spec);

template <class A>
ActionPtr make_action_as(const ActionKind& self, NodePtr obj, NodePtr second) {
    return std::make_shared<A>(self, std::move(obj), std::move(second));
}

// Declares the nested action `nested_name` of `owner`, whose actions are of the C++ class `A`.
template <class A>
ActionKind& declare_action(Kind& owner, const std::string& nested_name, ActionSpec spec = {}) {
    if (!spec.base) spec.base = &owner.action(nested_name);
    ActionKind& kind = derive_action(*spec.base, spec);
    kind.make = &make_action_as<A>;
    owner.set_action(nested_name, kind);
    return kind;
}

// An action class with its base's behaviour under a kind of its own: each action kind shown to
// Python needs a C++ class of its own, because pybind11 shows an object by its C++ class.
template <class Base, class Tag>
class Nested : public Base {
public:
    using Base::Base;
};

// The kind shown by a Python class, or nullptr.
Kind* kind_of_class(py::handle cls);
// The kind shown by a Python class, or TypeError.
Kind& kind_for_class(py::handle cls);
// Every kind made so far, in order of making.
const std::vector<Kind*>& all_kinds();

// The kinds of this subsystem.
Kind& base_object_kind();
Kind& object_kind();
Kind& symbolic_object_kind();
Kind& container_kind();
Kind& symbolic_container_kind();

}  // namespace tolcore::objects
