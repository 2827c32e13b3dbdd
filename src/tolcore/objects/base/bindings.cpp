// What Python sees of the object tree: the node and action classes of tolvane.tolcore.objects.base
// and the stand-in module kind of tolvane.tolcore.objects.module.
//
// pybind11 registers a class once per process; a second module body (a test that builds the
// package again) binds the classes made the first time.
#include <pybind11/stl.h>

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/deep_update.hpp"
#include "tolcore/objects/base/foreigner.hpp"
#include "tolcore/objects/base/module_stand_in.hpp"
#include "tolcore/objects/base/referrers.hpp"
#include "tolcore/objects/package.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::objects {

namespace {

py::object classmethod(py::cpp_function f) {
    return py::module_::import("builtins").attr("classmethod")(f);
}

// Module attributes made at the first registration, bound again by later module bodies.
using Exports = std::vector<std::pair<std::string, PyObject*>>;

void rebind(py::module_& m, const Exports& exports) {
    for (auto& [name, obj] : exports) m.attr(name.c_str()) = py::handle(obj);
}

py::dict node_map(const std::vector<std::pair<std::string, NodePtr>>& items) {
    py::dict out;
    for (auto& [name, node] : items) out[py::str(name)] = py::cast(node);
    return out;
}

py::dict children_of(const Container& c) {
    py::dict out;
    for (auto& [name, node] : c.children) out[py::str(name)] = py::cast(node);
    return out;
}

py::list actions_list(const Actions& actions) {
    py::list out;
    for (auto& a : actions) out.append(py::cast(a));
    return out;
}

py::object class_of(const Kind* kind) {
    return kind->py_class ? py::reinterpret_borrow<py::object>(kind->py_class) : py::none();
}

Container* optional_container(py::handle container) {
    if (container.is_none()) return nullptr;
    return py::cast<Container*>(container);
}

void define_class_level(py::class_<BaseObject, NodePtr>& cls) {
    cls.attr("matches") = classmethod(py::cpp_function(
        [](py::handle c, py::handle key, py::handle py_obj, py::handle container) {
            return kind_for_class(c).accepts(key, py_obj, optional_container(container));
        },
        py::arg("cls"), py::arg("key"), py::arg("py_obj"), py::arg("container") = py::none()));
    cls.attr("match_weight") = classmethod(py::cpp_function(
        [](py::handle c) { return kind_for_class(c).match_weight(); }, py::arg("cls")));
    cls.attr("container_class") = classmethod(py::cpp_function(
        [](py::handle c) {
            py::list out;
            for (Kind* k : kind_for_class(c).allowed_containers()) out.append(class_of(k));
            return out;
        },
        py::arg("cls")));
    cls.attr("create") = classmethod(py::cpp_function(
        [](py::handle c, py::handle key, py::handle value, Container& container) {
            return kind_for_class(c).create_node(key, value, container);
        },
        py::arg("cls"), py::arg("key"), py::arg("value"), py::arg("container")));
    cls.attr("create_for") = classmethod(py::cpp_function(
        [](py::handle c, py::args args, py::kwargs kwargs) {
            return py::reinterpret_borrow<py::object>(c)(*args, **kwargs);
        },
        py::arg("cls")));
    cls.attr("is_primitive") =
        py::module_::import("builtins")
            .attr("staticmethod")(py::cpp_function(&BaseObject::is_primitive, py::arg("value")));
    // Class-level constants of the kind, readable from the class and from its nodes.
    auto type_name = [](py::handle c) { return kind_for_class(c).type_name; };
    auto get_namespace = [](py::handle c) { return kind_for_class(c).namespace_; };
    auto set_namespace = [](py::handle c, std::string value) {
        kind_for_class(c).namespace_ = std::move(value);
    };
    cls.def_property_readonly_static("type_name", type_name)
        .def_property_static("namespace", get_namespace, set_namespace);
}

void register_actions(py::module_& m, py::handle base_object, py::handle object, Exports& out) {
    py::class_<Action, ActionPtr> action(m, "Action");
    action.def(py::init<NodePtr>(), py::arg("obj"))
        .def_readonly("obj", &Action::obj)
        .def_property_readonly("priority", &Action::priority)
        .def_property_readonly("name", &Action::name)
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
            ActionPtr o = as_action(other);
            return o && self.equals(*o);
        });
    action.attr("applies_to") = classmethod(py::cpp_function(
        [](py::handle, py::handle, py::handle) -> bool { applies_to_not_implemented(); },
        py::arg("cls"), py::arg("obj"), py::arg("new_obj")));
    out.emplace_back("Action", action.ptr());

    py::class_<BaseAdd, Action, std::shared_ptr<BaseAdd>>(base_object, "Add")
        .def(py::init<NodePtr>(), py::arg("obj"));
    py::class_<BaseUpdate, Action, std::shared_ptr<BaseUpdate>>(base_object, "Update")
        .def(py::init<NodePtr, NodePtr>(), py::arg("obj"), py::arg("new_obj"))
        .def_readonly("new_obj", &BaseUpdate::new_obj);
    py::class_<BaseDelete, Action, std::shared_ptr<BaseDelete>>(base_object, "Delete")
        .def(py::init<NodePtr>(), py::arg("obj"));
    py::class_<ObjectAdd, BaseAdd, std::shared_ptr<ObjectAdd>>(object, "Add")
        .def(py::init<NodePtr, ContainerPtr>(), py::arg("obj"), py::arg("parent"))
        .def_readonly("parent", &ObjectAdd::parent);
    py::class_<ObjectUpdate, BaseUpdate, std::shared_ptr<ObjectUpdate>>(object, "Update")
        .def(py::init<NodePtr, NodePtr>(), py::arg("obj"), py::arg("new_obj"));
    py::class_<ObjectDelete, BaseDelete, std::shared_ptr<ObjectDelete>>(object, "Delete")
        .def(py::init<NodePtr, ContainerPtr>(), py::arg("obj"), py::arg("parent"))
        .def_readonly("parent", &ObjectDelete::parent);

    py::class_<DeepUpdate, Action, std::shared_ptr<DeepUpdate>> deep(base_object, "DeepUpdate");
    deep.def(py::init<NodePtr, NodePtr>(), py::arg("obj"), py::arg("new_obj"))
        .def_readonly("new_obj", &DeepUpdate::new_obj)
        .def_readonly("references", &DeepUpdate::references)
        .def("collect_references", &DeepUpdate::collect_references, py::arg("old"), py::arg("new"))
        .def_static(
            "find_referrers",
            [](py::handle obj) {
                py::list out;
                for (auto& r : referrers::find(obj)) out.append(r.owner);
                return out;
            },
            py::arg("obj"));
    py::class_<DeepUpdate::ReferenceSlot>(deep, "ReferenceSlot")
        .def(py::init([](py::object py_obj, py::object mapping, py::object key, py::object value) {
                 return DeepUpdate::ReferenceSlot{py_obj, mapping, key, value};
             }),
             py::arg("py_obj"), py::arg("mapping"), py::arg("key"), py::arg("value"))
        .def_readonly("py_obj", &DeepUpdate::ReferenceSlot::py_obj)
        .def_readonly("mapping", &DeepUpdate::ReferenceSlot::mapping)
        .def_readonly("key", &DeepUpdate::ReferenceSlot::key)
        .def_readonly("value", &DeepUpdate::ReferenceSlot::value)
        .def("execute", &DeepUpdate::ReferenceSlot::execute)
        .def("__eq__", [](const DeepUpdate::ReferenceSlot& a, py::handle b) {
            try {
                return a == py::cast<const DeepUpdate::ReferenceSlot&>(b);
            } catch (py::cast_error&) {
                return false;
            }
        });
    py::class_<ObjectDeepUpdate, DeepUpdate, std::shared_ptr<ObjectDeepUpdate>>(object,
                                                                                "DeepUpdate")
        .def(py::init<NodePtr, NodePtr>(), py::arg("obj"), py::arg("new_obj"));
}

NodePtr node_or_null(py::handle h) {
    return h.is_none() ? nullptr : py::cast<NodePtr>(h);
}

void register_nodes(py::module_& m, Exports& out) {
    py::class_<BaseObject, NodePtr> base(m, "BaseObject");
    base.def_property_readonly("module", &BaseObject::module)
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
                return self.to_public(cls, extra);
            },
            py::arg("public_class"))
        .def("public_view", &BaseObject::public_view)
        .def("__str__", &BaseObject::describe)
        .def("__repr__", &BaseObject::describe)
        .def("__eq__", [](const BaseObject& self, py::handle other) {
            NodePtr o;
            try {
                o = py::cast<NodePtr>(other);
            } catch (py::cast_error&) {
                return false;
            }
            return o && nodes_equal(self, *o);
        });
    define_class_level(base);
    base_object_kind().py_class = base.inc_ref();

    py::class_<Object, BaseObject, std::shared_ptr<Object>> object(m, "Object");
    object.def_readwrite("key", &Object::key)
        .def_property_readonly("parent", &Object::parent)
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
    object_kind().py_class = object.inc_ref();
    out.emplace_back("Object", object.ptr());

    py::class_<SymbolicObject, Object, std::shared_ptr<SymbolicObject>> symbolic(m,
                                                                                 "SymbolicObject");
    symbolic_object_kind().py_class = symbolic.inc_ref();

    py::class_<Container, Object, std::shared_ptr<Container>> container(m, "Container");
    container.def_property_readonly("children", &children_of)
        .def("build_child", py::overload_cast<py::handle, py::handle>(&Container::build_child),
             py::arg("key"), py::arg("value"))
        .def("process", &Container::process)
        .def(
            "add_child",
            [](Container& self, py::handle child) { self.add_child(node_or_null(child)); },
            py::arg("child"))
        .def("__getitem__", &Container::getitem, py::arg("name"))
        .def("get", &Container::get, py::arg("dotted_name"))
        .def("dump", &Container::dump)
        .def("flatten", [](const Container& self) { return node_map(self.flatten()); })
        .def("lookup", &Container::lookup, py::arg("name"))
        .def("find_by_py_obj", &Container::find_by_py_obj, py::arg("value"))
        .def("find_by_value", &Container::find_by_value, py::arg("key"), py::arg("value"))
        .def("namespace_items",
             [](Container& self) {
                 py::dict out;
                 for (auto& [k, v] : self.namespace_items()) out[k] = v;
                 return out;
             })
        .def("set_child_value", &Container::set_child_value, py::arg("child"))
        .def("remove_child_value", &Container::remove_child_value, py::arg("child"))
        .def("child_path", &Container::child_path, py::arg("name"))
        .def_property_readonly("candidate_types",
                               [](const Container& self) {
                                   py::list out;
                                   for (Kind* k : self.candidate_types()) out.append(class_of(k));
                                   return out;
                               })
        .def("should_ignore", &Container::should_ignore, py::arg("key"), py::arg("value"));
    container_kind().py_class = container.inc_ref();
    out.emplace_back("Container", container.ptr());

    py::class_<SymbolicContainer, Container, std::shared_ptr<SymbolicContainer>> sc(
        m, "SymbolicContainer");
    sc.def("is_foreign_name", &SymbolicContainer::is_foreign_name, py::arg("name"))
        .def(
            "in_source_order",
            [](const SymbolicContainer& self, py::handle ns) {
                py::dict out;
                for (auto& [k, v] : self.in_source_order(ns)) out[k] = v;
                return out;
            },
            py::arg("namespace"));
    symbolic_container_kind().py_class = sc.inc_ref();

    py::class_<Foreigner, Object, std::shared_ptr<Foreigner>> foreigner(m, "Foreigner");
    foreigner.def(
        py::init([](py::handle module, py::object py_obj, py::object key, py::handle parent) {
            auto p = parent.is_none() ? nullptr : py::cast<ContainerPtr>(parent);
            return std::static_pointer_cast<Foreigner>(
                foreigner_kind().create_for({node_or_null(module), py_obj, key, p, py::none()}));
        }),
        py::arg("module"), py::arg("py_obj"), py::arg("key"), py::arg("parent") = py::none());
    foreigner_kind().py_class = foreigner.inc_ref();
    out.emplace_back("Foreigner", foreigner.ptr());

    register_actions(m, base, object, out);
    for (const char* name : {"BaseObject", "SymbolicObject", "SymbolicContainer"})
        out.emplace_back(name, m.attr(name).ptr());
}

void base_body(py::module_& m) {
    static Exports* exports = nullptr;
    if (!exports) {
        exports = new Exports();
        register_nodes(m, *exports);
    } else {
        rebind(m, *exports);
    }
    py::list all;
    for (const char* name : {"Action", "Object", "Container", "Foreigner"}) all.append(name);
    m.attr("__all__") = all;
}

void module_stand_in_body(py::module_& m) {
    base_module();
    static PyObject* cls = nullptr;
    if (!cls) {
        py::class_<ModuleStandIn, SymbolicContainer, std::shared_ptr<ModuleStandIn>> module(
            m, "Module");
        module
            .def(py::init(&make_module_node), py::arg("py_obj"), py::arg("symbol") = py::none(),
                 py::arg("source_index") = py::none())
            .def_readonly("source_index", &ModuleStandIn::source_index)
            .def("process", &ModuleStandIn::reprocess);
        module_stand_in_kind().py_class = module.inc_ref();
        cls = module.ptr();
    } else {
        m.attr("Module") = py::handle(cls);
    }
    py::list all;
    all.append("Module");
    m.attr("__all__") = all;
}

}  // namespace

Kind& kind_for_class(py::handle cls) {
    Kind* kind = kind_of_class(cls);
    if (!kind) throw py::type_error(py::repr(cls).cast<std::string>() + " is not a node kind");
    return *kind;
}

py::module_ base_module() {
    return pyutil::submodule("objects.base", &base_body);
}

py::module_ module_stand_in_module() {
    return pyutil::submodule("objects.module", &module_stand_in_body);
}

}  // namespace tolcore::objects
