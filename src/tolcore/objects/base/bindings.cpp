// What Python sees of the object tree: the node and action classes of tolvane.tolcore.objects.base.
//
// The class-level operations of every kind and action kind are defined here once, on the base
// classes; a kind of another subfolder binds its own classes with kind_bindings.hpp.
#include <pybind11/stl.h>

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/deep_update.hpp"
#include "tolcore/objects/base/foreigner.hpp"
#include "tolcore/objects/base/kind_bindings.hpp"
#include "tolcore/objects/base/referrers.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::objects {

namespace {

// The attribute is fetched before the return, so the caller holds its own reference, and a
// misspelt name raises AttributeError here instead of at a later use.
py::object builtin(const char* name) {
    return pyutil::import_module("builtins").attr(name);
}

// pybind11's `def_static` would not pass the class along. Wrapped in Python's own `classmethod`,
// the function gets as its first argument the class it was called on, which the kind look-ups
// below depend on.
py::object classmethod(py::cpp_function f) {
    return builtin("classmethod")(f);
}

// Module attributes made at the first registration, bound again by later module bodies.
using Exports = std::vector<std::pair<std::string, PyObject*>>;

// The pointers in `exports` are borrowed: the list takes no reference, so an entry is good only as
// long as something else keeps its class alive. Setting the attribute gives the new module a
// reference of its own.
void rebind(py::module_& m, const Exports& exports) {
    for (auto& [name, obj] : exports) m.attr(name.c_str()) = py::handle(obj);
}

// The dict is built afresh on each call. Reading `children` from Python thus gives a snapshot:
// adding or deleting an entry in it does not change the container's own map.
template <class Items>
py::dict node_map(const Items& items) {
    py::dict out_map;
    for (auto& [name, node] : items) out_map[py::str(name)] = out(node);
    return out_map;
}

// The cast shares ownership of the action with Python. Because Action has virtual methods,
// pybind11 picks the Python class registered for the real type, so an ObjectAdd in the list
// arrives as Object's `Add` and not as a plain Action.
py::list actions_list(const Actions& actions) {
    py::list out_list;
    for (auto& a : actions) out_list.append(py::cast(a));
    return out_list;
}

// None stands for "no container". Any other object that is not a Container makes the cast throw,
// which Python sees as RuntimeError. The pointer is borrowed from the Python object and must not
// be kept after the call.
Container* optional_container(py::handle container) {
    if (container.is_none()) return nullptr;
    return py::cast<Container*>(container);
}

NodePtr node_or_null(py::handle h) {
    return h.is_none() ? nullptr : py::cast<NodePtr>(h);
}

// A Python dict keeps insertion order, so the order of `items` survives, which is the whole point
// of `in_source_order`. Should a key come twice, it keeps its first position and takes its last
// value.
py::dict items_dict(const NamespaceItems& items) {
    py::dict out_map;
    for (auto& [k, v] : items) out_map[k] = v;
    return out_map;
}

// The class-level operations and constants of node kinds, read from the kind of the class
// they are called on.
void define_kind_level(py::class_<BaseObject, NodePtr>& cls) {
    // The function is defined once, on BaseObject, and inherited by the other node classes. `c` is
    // the class named in the call, so `Container.matches(key, value)` asks Container's kind even
    // though the attribute lives on the base. Left out, `container` is None and reaches `accepts`
    // as a null pointer.
    cls.attr("matches") = classmethod(py::cpp_function(
        [](py::handle c, py::handle key, py::handle py_obj, py::handle container) {
            return kind_for_class(c).accepts(key, py_obj, optional_container(container));
        },
        py::arg("cls"), py::arg("key"), py::arg("py_obj"), py::arg("container") = py::none()));
    cls.attr("match_weight") = classmethod(py::cpp_function(
        [](py::handle c) { return kind_for_class(c).match_weight(); }, py::arg("cls")));
    cls.attr("container_class") = classmethod(py::cpp_function(
        [](py::handle c) { return classes_of(kind_for_class(c).allowed_containers()); },
        py::arg("cls")));
    // `container` is taken by reference, so passing None is refused with TypeError before
    // `create_node` runs, unlike in `matches`, where it is optional.
    cls.attr("create") = classmethod(py::cpp_function(
        [](py::handle c, py::handle key, py::handle value, Container& container) {
            return out(kind_for_class(c).create_node(key, value, container));
        },
        py::arg("cls"), py::arg("key"), py::arg("value"), py::arg("container")));
    // This does not go through the kind at all: it calls the class itself with the arguments
    // unchanged, so `Foreigner.create_for(a, b)` is `Foreigner(a, b)`, and the constructor bound
    // for that class decides which arguments are accepted.
    cls.attr("create_for") = classmethod(py::cpp_function(
        [](py::handle c, py::args args, py::kwargs kwargs) {
            return py::reinterpret_borrow<py::object>(c)(*args, **kwargs);
        },
        py::arg("cls")));
    // No class is passed here, so the kind through which it is called makes no difference to the
    // answer.
    cls.attr("is_primitive") =
        builtin("staticmethod")(py::cpp_function(&BaseObject::is_primitive, py::arg("value")));
    // Readable from the class and from its nodes.
    auto type_name = [](py::handle c) { return kind_for_class(c).type_name; };
    auto get_namespace = [](py::handle c) { return kind_for_class(c).namespace_; };
    // The value is stored in the kind and not in a node. pybind11 hands a static property the
    // class even when it is reached through an instance, so assigning `node.namespace` changes it
    // for every node of that kind.
    auto set_namespace = [](py::handle c, std::string value) {
        kind_for_class(c).namespace_ = std::move(value);
    };
    cls.def_property_readonly_static("type_name", type_name)
        .def_property_static("namespace", get_namespace, set_namespace);
}

// The class-level operations and constants of action kinds, the same way.
void define_action_kind_level(py::class_<Action, ActionPtr>& cls) {
    // Both nodes are passed on as handles, and None arrives as a null one, so the `applies` of a
    // kind has to expect a missing old or new node.
    cls.attr("applies_to") = classmethod(py::cpp_function(
        [](py::handle c, NodePtr obj, NodePtr new_obj) {
            return action_kind_for_class(c).applies(obj, new_obj);
        },
        py::arg("cls"), py::arg("obj"), py::arg("new_obj")));
    // These read the same kind fields as `Action::priority()` and `Action::name()` in C++, so both
    // sides see one value.
    cls.def_property_readonly_static("priority",
                                     [](py::handle c) { return action_kind_for_class(c).priority; })
        .def_property_readonly_static("name",
                                      [](py::handle c) { return action_kind_for_class(c).name; });
}

void register_actions(py::module_& m, Exports& exports) {
    py::class_<Action, ActionPtr> action(m, "Action");
    // The local `action` drops its reference when this function returns. The one added here
    // belongs to the kind and keeps the class alive even if the module loses its attribute, which
    // also keeps the borrowed pointer in `exports` valid.
    action_kind().py_class = action.inc_ref();
    // The methods are bound through pointers to Action's virtual functions, so a derived action
    // inherits the binding and still runs its own override: `execute` on an ObjectAdd reaches
    // `ObjectAdd::execute`. There is no trampoline class, so a method overridden in a Python
    // subclass is not reached by a virtual call from C++.
    action
        .def(py::init([](NodePtr obj) { return action_kind().create(std::move(obj)); }),
             py::arg("obj"))
        .def_readonly("obj", &Action::obj)
        .def("log", &Action::log)
        .def("before_rollback", &Action::before_rollback)
        .def("rollback", &Action::rollback)
        .def("same_target", &Action::same_target, py::arg("other"))
        .def("execute", &Action::execute, py::arg("actions"))
        .def("record", &Action::record, py::arg("actions"))
        .def("finish", &Action::finish)
        .def("describe", &Action::describe)
        .def("describe_pretty", &Action::describe_pretty)
        .def("to_public", &Action::to_public, py::arg("public_class"))
        .def("public_view", &Action::public_view)
        .def("__str__", &Action::describe)
        .def("__repr__", &Action::describe)
        .def("__eq__", [](const Action& self, py::handle other) {
            // Anything that is not an action gives a null handle and compares unequal without an
            // error. `equals` is virtual on the left operand, so `a == b` uses the rule of `a`'s
            // kind.
            ActionPtr o = as_action(other);
            return o && self.equals(*o);
        });
    define_action_kind_level(action);
    exports.emplace_back("Action", action.ptr());

    // pybind11 refuses a class whose C++ base is not registered yet. Hence the order: Action, then
    // the base node's actions, then Object's actions, which derive from them.
    Kind& base = base_object_kind();
    bind_action<BaseAdd, Action>(base, "Add", ActionFields::none);
    bind_action<BaseUpdate, Action>(base, "Update", ActionFields::new_obj)
        .def_readonly("new_obj", &BaseUpdate::new_obj);
    bind_action<BaseDelete, Action>(base, "Delete", ActionFields::none);
    // The result is kept in a variable because `deep` also serves as the scope of ReferenceSlot
    // below, which Python reaches as an attribute of this class.
    auto deep = bind_action<DeepUpdate, Action>(base, "DeepUpdate", ActionFields::new_obj);
    deep.def_readonly("new_obj", &DeepUpdate::new_obj)
        .def_readonly("references", &DeepUpdate::references)
        .def("collect_references", &DeepUpdate::collect_references, py::arg("old"), py::arg("new"))
        .def_static(
            "find_referrers",
            [](py::handle obj) {
                py::list found;
                // Only the owner of each referrer goes out. There is one entry per result and no
                // merging, so an owner reported twice is listed twice; with no referrers the list
                // is empty.
                for (auto& r : referrers::find(obj)) found.append(r.owner);
                return found;
            },
            py::arg("obj"));
    using Slot = DeepUpdate::ReferenceSlot;
    py::class_<Slot>(deep, "ReferenceSlot")
        .def(py::init([](py::object py_obj, py::object mapping, py::object key, py::object value) {
                 // The braces fill the fields by position and all four have the same type, so the
                 // compiler would not notice two of them swapped. Keep this order equal to the
                 // order of the fields in the struct.
                 return Slot{py_obj, mapping, key, value};
             }),
             py::arg("py_obj"), py::arg("mapping"), py::arg("key"), py::arg("value"))
        .def_readonly("py_obj", &Slot::py_obj)
        .def_readonly("mapping", &Slot::mapping)
        .def_readonly("key", &Slot::key)
        .def_readonly("value", &Slot::value)
        .def("execute", &Slot::execute)
        .def("__eq__", [](const Slot& a, py::handle b) {
            // The type test comes first because the cast throws on a foreign object; with it,
            // comparing a slot with, say, a string is simply False.
            return py::isinstance<Slot>(b) && a == py::cast<const Slot&>(b);
        });

    Kind& object = object_kind();
    bind_action<ObjectAdd, BaseAdd>(object, "Add", ActionFields::parent)
        .def_readonly("parent", &ObjectAdd::parent);
    // `new_obj` needs no line here, as it is inherited from BaseUpdate's class. `parent` is bound
    // separately on Add and Delete because BaseAdd and BaseDelete have no such field.
    bind_action<ObjectUpdate, BaseUpdate>(object, "Update", ActionFields::new_obj);
    bind_action<ObjectDelete, BaseDelete>(object, "Delete", ActionFields::parent)
        .def_readonly("parent", &ObjectDelete::parent);
    bind_action<ObjectDeepUpdate, DeepUpdate>(object, "DeepUpdate", ActionFields::new_obj);
}

void register_nodes(py::module_& m, Exports& exports) {
    auto base = bind_kind<BaseObject>(m, base_object_kind());
    // `py_obj` and `name`, like `key` on Object, are written straight into the C++ member with
    // nothing run behind them. Setting `name` from Python therefore does not move the node to
    // another entry in its container's `children`.
    base.def_property_readonly("module", [](const BaseObject& self) { return out(self.module()); })
        .def_readwrite("py_obj", &BaseObject::py_obj)
        .def_readwrite("name", &BaseObject::name)
        .def_property_readonly("fullname", &BaseObject::fullname)
        .def_property_readonly("relative_name", &BaseObject::relative_name)
        .def("label", &BaseObject::label, py::arg("fullname"))
        .def("holds_value", &BaseObject::holds_value, py::arg("key"), py::arg("value"))
        .def("describe", &BaseObject::describe)
        .def("describe_pretty", &BaseObject::describe_pretty)
        .def(
            "to_public",
            [](const BaseObject& self, py::handle cls, py::kwargs extra) {
                // Further keyword arguments are collected in `extra`: `node.to_public(cls, a=1)`
                // passes a dict holding `a` with the value 1. The method of the same name on
                // actions takes the class alone.
                return self.to_public(cls, extra);
            },
            py::arg("public_class"))
        .def("public_view", &BaseObject::public_view)
        .def("__str__", &BaseObject::describe)
        .def("__repr__", &BaseObject::describe)
        .def("__eq__", [](const BaseObject& self, py::handle other) {
            return py::isinstance<BaseObject>(other) &&
                   nodes_equal(self, *py::cast<NodePtr>(other));
        });
    define_kind_level(base);

    auto object = bind_kind<Object, BaseObject>(m, object_kind());
    object.def_readwrite("key", &Object::key)
        .def_property_readonly("parent", [](const Object& self) { return out(self.parent()); })
        .def_property_readonly("symbol", &Object::symbol)
        .def("reclass_instance", &Object::reclass_instance, py::arg("parent"))
        .def("same_value", &Object::same_value, py::arg("other"))
        .def("same_target", &Object::same_target, py::arg("other"))
        .def("is_changed", &Object::is_changed, py::arg("other"))
        .def("__getstate__", &Object::getstate)
        .def(
            "update_actions",
            [](Object& self, NodePtr n) { return actions_list(self.update_actions(n)); },
            py::arg("new_obj"))
        .def(
            "compare", [](Object& self, NodePtr n) { return actions_list(self.compare(n)); },
            py::arg("new_obj"))
        .def(
            "add_actions",
            [](Object& self, ContainerPtr p) { return actions_list(self.add_actions(p)); },
            py::arg("parent"))
        .def("is_exported", &Object::is_exported)
        .def("delete_actions", [](Object& self) { return actions_list(self.delete_actions()); })
        .def("import_path", &Object::import_path)
        .def("dependent_updates",
             [](Object& self) { return actions_list(self.dependent_updates()); })
        .def("importer_updates",
             [](Object& self) { return actions_list(self.importer_updates()); });
    // Named so that pybind11 does not take it for a constructor.
    object.attr("__setstate__") =
        py::cpp_function([](Object& self, const py::dict& state) { self.setstate(state); },
                         py::name("setstate"), py::is_method(object), py::arg("state"));
    exports.emplace_back("Object", object.ptr());

    // The name given here has to match the one in the loop at the end of this function, which
    // reads the class back from the module and would raise AttributeError on a mismatch.
    bind_kind<SymbolicObject, Object>(m, symbolic_object_kind(), "SymbolicObject");

    auto container = bind_kind<Container, Object>(m, container_kind());
    container
        .def_property_readonly("children",
                               [](const Container& self) { return node_map(self.children); })
        .def(
            "build_child",
            [](Container& self, py::handle key, py::handle value) {
                return out(self.build_child(key, value));
            },
            py::arg("key"), py::arg("value"))
        .def("process", &Container::process)
        .def(
            "add_child",
            [](Container& self, py::handle child) { self.add_child(node_or_null(child)); },
            py::arg("child"))
        .def(
            "__getitem__",
            [](const Container& self, const std::string& name) { return out(self.getitem(name)); },
            py::arg("name"))
        .def(
            "get", [](Container& self, const std::string& name) { return out(self.get(name)); },
            py::arg("dotted_name"))
        .def("dump", &Container::dump)
        .def("flatten", [](const Container& self) { return node_map(self.flatten()); })
        .def(
            "lookup",
            [](Container& self, const std::string& name) { return out(self.lookup(name)); },
            py::arg("name"))
        .def(
            "find_by_py_obj",
            [](Container& self, py::handle value) { return out(self.find_by_py_obj(value)); },
            py::arg("value"))
        .def(
            "find_by_value",
            [](Container& self, py::handle key, py::handle value) {
                return out(self.find_by_value(key, value));
            },
            py::arg("key"), py::arg("value"))
        .def("namespace_items", [](Container& self) { return items_dict(self.namespace_items()); })
        .def("set_child_value", &Container::set_child_value, py::arg("child"))
        .def("remove_child_value", &Container::remove_child_value, py::arg("child"))
        .def("child_path", &Container::child_path, py::arg("name"))
        .def_property_readonly(
            "candidate_types",
            [](const Container& self) { return classes_of(self.candidate_types()); })
        .def("should_ignore", &Container::should_ignore, py::arg("key"), py::arg("value"));
    exports.emplace_back("Container", container.ptr());

    auto symbolic = bind_kind<SymbolicContainer, Container>(m, symbolic_container_kind());
    symbolic.def("is_foreign_name", &SymbolicContainer::is_foreign_name, py::arg("name"))
        .def(
            "in_source_order",
            [](const SymbolicContainer& self, py::handle ns) {
                return items_dict(self.in_source_order(ns));
            },
            py::arg("namespace"));

    auto foreigner = bind_kind<Foreigner, Object>(m, foreigner_kind());
    bind_node_constructor(foreigner, foreigner_kind(), NodeFields::plain);
    exports.emplace_back("Foreigner", foreigner.ptr());

    // `bind_action` is given a kind and no module, so the node classes its actions are nested in
    // are bound first.
    register_actions(m, exports);
    // After the object kind's actions, whose Update it derives from.
    bind_action<ForeignerUpdate, ObjectUpdate>(foreigner_kind(), "Update", ActionFields::new_obj);
    bind_action<ForeignerMove, ObjectUpdate>(foreigner_kind(), "Move", ActionFields::new_obj);
    // These three are exported by reading them back from the module. The pointer stored is
    // borrowed, as the temporary reference ends with the statement.
    for (const char* name : {"BaseObject", "SymbolicObject", "SymbolicContainer"})
        exports.emplace_back(name, m.attr(name).ptr());
}

void base_body(py::module_& m) {
    // pybind11 throws when a C++ type is registered a second time, so only the first run registers
    // the classes. Later runs put the same class objects into the new module, which keeps
    // `isinstance` working across both. The list is never freed, so it is there for each later
    // run.
    static Exports* exports = nullptr;
    if (!exports) {
        exports = new Exports();
        register_nodes(m, *exports);
    } else {
        rebind(m, *exports);
    }
    // A star import brings in these four names only. BaseObject, SymbolicObject and
    // SymbolicContainer are set on the module too, but have to be asked for by name.
    py::list all;
    for (const char* name : {"Action", "Object", "Container", "Foreigner"}) all.append(name);
    m.attr("__all__") = all;
}

}  // namespace

// The body is handed over as a function because it can run more than once; `base_body` tells the
// first run from later ones by itself.
py::module_ base_module() {
    return pyutil::submodule("objects.base", &base_body);
}

}  // namespace tolcore::objects
