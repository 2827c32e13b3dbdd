// The Python face of kinds, shared by the bindings file of every objects/ subfolder: a kind's
// Python class, its constructor, its nested action classes, and the one way nodes leave C++.
//
//   auto cls = bind_kind<Function, SymbolicObject>(m, function_kind());   // class, kind linked
//   bind_node_constructor(cls, function_kind(), NodeFields::with_symbol);  // Function(module, ...)
//   bind_action<FunctionMove, FunctionUpdate>(function_kind(), "Move", ActionFields::new_obj);
//
// Class-level constants and operations (type_name, match_weight, matches, create, applies_to,
// name, priority, ...) are defined once on the base classes and read the kind of the class they
// are called on, so a new kind's class needs nothing else. pybind11 registers a class once per
// process: bind everything at the first module body and rebind the made classes afterwards.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/kind.hpp"

namespace tolcore::objects {

// tolvane.tolcore.objects.base, which every kind module asks for before its own classes.
py::module_ base_module();

// A node as Python gets it: a handle (node.hpp), or None for null. Every binding that returns a
// node returns it through here.
template <class Node>
std::shared_ptr<Node> out(const std::shared_ptr<Node>& node) {
    if (!node) return nullptr;
    return std::static_pointer_cast<Node>(node->handle());
}

// The Python class of a kind, or None when it has none; the classes of a list of kinds.
inline py::object class_of(const Kind* kind) {
    return kind->py_class ? py::reinterpret_borrow<py::object>(kind->py_class) : py::none();
}

inline py::list classes_of(const std::vector<Kind*>& kinds) {
    py::list classes;
    for (const Kind* k : kinds) classes.append(class_of(k));
    return classes;
}

// The Python class of a node kind (named after its type name unless `name` is given), linked
// with the kind. `Bases` are the C++ node classes whose Python classes it derives from.
template <class Node, class... Bases>
py::class_<Node, Bases..., std::shared_ptr<Node>> bind_kind(py::handle scope, Kind& kind,
                                                            const char* name = nullptr) {
    py::class_<Node, Bases..., std::shared_ptr<Node>> cls(scope,
                                                          name ? name : kind.type_name.c_str());
    kind.py_class = cls.inc_ref();
    return cls;
}

// The constructor arguments that Python passes: those of Object (module, py_obj, key, parent),
// and `symbol` too for the symbolic kinds.
enum class NodeFields { plain, with_symbol };

// Kind(module, py_obj, key, parent=None[, symbol=None]): a node of `kind`, as a handle.
template <class Node, class... Rest>
void bind_node_constructor(py::class_<Node, Rest...>& cls, Kind& kind, NodeFields fields) {
    auto make = [&kind](py::handle module, py::object py_obj, py::object key, py::handle parent,
                        py::object symbol) {
        NodePtr owner = module.is_none() ? nullptr : py::cast<NodePtr>(module);
        ContainerPtr container = parent.is_none() ? nullptr : py::cast<ContainerPtr>(parent);
        NodePtr node = kind.create_for(
            {owner, std::move(py_obj), std::move(key), container, std::move(symbol)});
        return std::static_pointer_cast<Node>(node->handle());
    };
    if (fields == NodeFields::with_symbol) {
        cls.def(py::init(make), py::arg("module"), py::arg("py_obj"), py::arg("key"),
                py::arg("parent") = py::none(), py::arg("symbol") = py::none());
    } else {
        cls.def(py::init([make](py::handle module, py::object py_obj, py::object key,
                                py::handle parent) {
                    return make(module, std::move(py_obj), std::move(key), parent, py::none());
                }),
                py::arg("module"), py::arg("py_obj"), py::arg("key"),
                py::arg("parent") = py::none());
    }
}

// The name of an action's second constructor field (kind.hpp: ActionKind::make).
enum class ActionFields { none, parent, new_obj };

// The Python class of the nested action `nested_name` of `owner`, inside the owner's Python
// class, with the constructor Action(obj[, parent | new_obj]) building an action of that kind.
template <class A, class Base>
py::class_<A, Base, std::shared_ptr<A>> bind_action(Kind& owner, const std::string& nested_name,
                                                    ActionFields second) {
    auto& kind = const_cast<ActionKind&>(owner.action(nested_name));
    py::class_<A, Base, std::shared_ptr<A>> cls(owner.py_class, nested_name.c_str());
    kind.py_class = cls.inc_ref();
    const ActionKind* k = &kind;
    auto make = [k](NodePtr obj, NodePtr other) {
        return std::static_pointer_cast<A>(k->create(std::move(obj), std::move(other)));
    };
    if (second == ActionFields::none)
        cls.def(py::init([make](NodePtr obj) { return make(std::move(obj), nullptr); }),
                py::arg("obj"));
    else
        cls.def(py::init(make), py::arg("obj"),
                py::arg(second == ActionFields::parent ? "parent" : "new_obj"));
    return cls;
}

}  // namespace tolcore::objects
