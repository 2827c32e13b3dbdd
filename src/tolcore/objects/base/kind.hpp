// A kind of node: the class-level constants and operations through which a container chooses
// the node class for a value, plus the action kinds that comparison builds for nodes of it.
//
// Kinds are C++ records made once and never freed (they hold the Python class that shows them).
// A kind starts as a copy of its base kind's operations and replaces those it declares itself,
// the way a subclass inherits class-level members; kinds of later subsystems and of
// integrations are made the same way, through derive().
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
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

// Constructor arguments of a node, in field order.
struct NodeArgs {
    std::shared_ptr<BaseObject> module;  // the module node; null for a module node itself
    py::object py_obj;
    py::object key;
    ContainerPtr parent;
    py::object symbol;  // None when the kind has no symbol or the source has none
};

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

    // The nested action kinds.
    ActionPtr (*make_add)(NodePtr obj, ContainerPtr parent) = nullptr;
    ActionPtr (*make_update)(NodePtr obj, NodePtr new_obj) = nullptr;
    ActionPtr (*make_delete)(NodePtr obj, ContainerPtr parent) = nullptr;
    ActionPtr (*make_deep_update)(NodePtr obj, NodePtr new_obj) = nullptr;

    // The Python class that shows nodes of this kind (borrowed from a leaked reference).
    py::handle py_class;

    // A kind derives from itself and from every kind reachable through `bases`.
    bool derives_from(const Kind& other) const;
    bool is_a_symbolic_container() const;

    long match_weight() const;                // TypeError-free: AttributeError when missing
    std::vector<Kind*> allowed_containers();  // NotImplementedError when missing
    bool accepts(py::handle key, py::handle value, Container* container);
    NodePtr create_node(py::handle key, py::handle value, Container& container);
    NodePtr create_for(NodeArgs args);
};

// A new kind whose operations start as those of `base` (abstract flags are never inherited).
Kind& derive(Kind& base, std::string type_name, bool declared_abstract = false);
// Adds a second base (for kinds that name two bases).
void add_base(Kind& kind, Kind& base);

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
