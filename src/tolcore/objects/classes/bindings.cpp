// What Python sees of the class and member kinds: their classes in
// tolvane.tolcore.objects.classes, each with its nested action classes, and the module's export
// list in registration order. The kinds that are never registered (BoundFunctionWrapper,
// PropertyMethod, WrapperDescriptor) are attributes of the module without being exported.
#include <pybind11/stl.h>

#include "tolcore/objects/base/implicit_attributes.hpp"
#include "tolcore/objects/base/kind_bindings.hpp"
#include "tolcore/objects/classes/bound_methods.hpp"
#include "tolcore/objects/classes/class_kind.hpp"
#include "tolcore/objects/classes/classes.hpp"
#include "tolcore/objects/classes/dataclass.hpp"
#include "tolcore/objects/classes/enum_kind.hpp"
#include "tolcore/objects/classes/held_functions.hpp"
#include "tolcore/objects/classes/method.hpp"
#include "tolcore/objects/classes/method_wrappers.hpp"
#include "tolcore/objects/classes/property.hpp"
#include "tolcore/objects/classes/wrapper_descriptor.hpp"
#include "tolcore/objects/values/dispatch.hpp"
#include "tolcore/objects/values/values.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::objects {

namespace {

// The classes made at the first registration, bound again by later module bodies.
struct Exports {
    // The pointers carry no reference of their own: they are stored from `ptr()` and nothing here
    // increments or releases a count. Each class must therefore be kept alive by another owner for
    // as long as later runs of `body` read these lists.
    std::vector<std::pair<std::string, PyObject*>> exported;  // in registration order
    std::vector<std::pair<std::string, PyObject*>> hidden;    // attributes, never registered
};

// The export list, in registration order.
const std::vector<std::string>& export_order() {
    // Built at the first call and kept for the rest of the process, so the returned reference
    // stays valid. A new exported kind needs its name here as well as an entry in
    // `Exports::exported`; with only one of the two, `body` passes over it without an error.
    static const auto* names = new std::vector<std::string>{"Property",
                                                            "PropertyGet",
                                                            "PropertySet",
                                                            "PropertyDel",
                                                            "Class",
                                                            "DataClass",
                                                            "Method",
                                                            "DecoratedMethod",
                                                            "CachedMethod",
                                                            "ClassMethod",
                                                            "DecoratedClassMethod",
                                                            "CachedClassMethod",
                                                            "StaticMethod",
                                                            "Enum",
                                                            "EnumAttr",
                                                            "LambdaMethod",
                                                            "DecoratedStaticMethod",
                                                            "CachedStaticMethod",
                                                            "DecoratedMethodObject"};
    return *names;
}

// Wraps the function in Python's own `classmethod`, so the class it is looked up on arrives as the
// first argument. A subclass that calls an inherited function thus passes itself, which
// `accessor_key` relies on.
py::object classmethod(py::cpp_function f) {
    return pyutil::import_module("builtins").attr("classmethod")(f);
}

// The generated record form: the kind's name and every field with its printed value.
std::string record_repr(const Object& node) {
    // The fields are read through the node's Python object, not its C++ members, so the text shows
    // what Python code would see.
    py::object face = py::cast(node.handle());
    std::string text = node.type_name() + "(";
    const char* fields[] = {"module", "py_obj", "name", "key", "parent", "symbol", "orig_code"};
    bool first = true;
    for (const char* field : fields) {
        if (!first) text += ", ";
        first = false;
        // The None default also covers a getter that raises, since pybind11's `getattr` with a
        // default clears the error. An exception from the value's own `repr` still propagates.
        text += std::string(field) + "=" +
                py::cast<std::string>(py::repr(py::getattr(face, field, py::none())));
    }
    return text + ")";
}

// pybind11 refuses a class whose base is not registered yet, so `Class` is bound before
// `DataClass` and `EnumClass`, which name it as their base.
void bind_class_kinds(py::module_& m, Exports& exports) {
    auto cls = bind_kind<Class, SymbolicContainer>(m, class_kind());
    bind_node_constructor(cls, class_kind(), NodeFields::with_symbol);
    // The `ActionFields` argument picks the second field of the action: the adds and deletes bound
    // here take a parent, the updates the new object.
    bind_action<ClassAdd, ObjectAdd>(class_kind(), "Add", ActionFields::parent);
    bind_action<UpdateImplicit, ObjectUpdate>(class_kind(), "UpdateImplicit", ActionFields::new_obj)
        .def_readonly("saved_attributes", &UpdateImplicit::saved_attributes);
    exports.exported.emplace_back("Class", cls.ptr());

    auto data = bind_kind<DataClass, Class>(m, dataclass_kind());
    bind_node_constructor(data, dataclass_kind(), NodeFields::with_symbol);
    data.attr("dataclass_attributes") = py::cast(dataclass_attributes());
    bind_action<UpdateAttrs, ObjectUpdate>(dataclass_kind(), "UpdateAttrs", ActionFields::new_obj)
        .def_readonly("saved_dataclass_attributes", &UpdateAttrs::saved_dataclass_attributes);
    exports.exported.emplace_back("DataClass", data.ptr());

    // The C++ type is `EnumClass` but Python knows it as `Enum`. The string stored in `exported`
    // has to be the Python name, because that is what `body` compares with the export order.
    auto enum_class = bind_kind<EnumClass, Class>(m, enum_kind());
    bind_node_constructor(enum_class, enum_kind(), NodeFields::with_symbol);
    bind_action<EnumOrderUpdate, ObjectUpdate>(enum_kind(), "UpdateOrder", ActionFields::new_obj);
    exports.exported.emplace_back("Enum", enum_class.ptr());

    auto member = bind_kind<EnumAttr, Object>(m, enum_attr_kind());
    bind_node_constructor(member, enum_attr_kind(), NodeFields::plain);
    bind_action<EnumAttrUpdate, ObjectUpdate>(enum_attr_kind(), "Update", ActionFields::new_obj)
        .def_readonly("saved_value", &EnumAttrUpdate::saved_value);
    exports.exported.emplace_back("EnumAttr", member.ptr());
}

// An exported method kind that adds nothing to Python but its class.
template <class Node, class Base>
py::class_<Node, Base, std::shared_ptr<Node>> bind_variant(py::module_& m, Kind& kind,
                                                           Exports& exports) {
    // The export name comes from `kind.type_name`, so it must match an entry of `export_order`
    // exactly. The abstract and hidden kinds are bound by hand instead, since this helper would
    // export them. `Base` must already be bound; the class is returned so that the caller can add
    // to it.
    auto cls = bind_kind<Node, Base>(m, kind);
    bind_node_constructor(cls, kind, NodeFields::with_symbol);
    exports.exported.emplace_back(kind.type_name, cls.ptr());
    return cls;
}

// `Method` comes first because the other kinds here derive from it, directly or through one
// another. `bind_property_kinds` needs it too, as the base of `PropertyMethod`.
void bind_method_kinds(py::module_& m, Exports& exports) {
    auto method = bind_kind<Method, Function>(m, method_kind());
    bind_node_constructor(method, method_kind(), NodeFields::with_symbol);
    method.def_property_readonly("owner_class",
                                 [](const Method& self) { return out(self.owner_class()); });
    bind_action<MethodAdd, FunctionAdd>(method_kind(), "Add", ActionFields::parent)
        .def("materialise_method",
             [](const MethodAdd& self) { return out(self.materialise_method()); });
    bind_action<MethodDeepUpdate, FunctionDeepUpdate>(method_kind(), "DeepUpdate",
                                                      ActionFields::new_obj);
    // An empty `py::object` holds a null pointer, which pybind11 cannot return to Python as a
    // value, so a rebind that saved nothing reads as None. `saved_method` below does the same.
    bind_action<MethodRebind, ObjectUpdate>(method_kind(), "Rebind", ActionFields::new_obj)
        .def_property_readonly("saved_value", [](const MethodRebind& self) {
            return self.saved_value ? self.saved_value : py::object(py::none());
        });
    exports.exported.emplace_back("Method", method.ptr());

    auto generated = bind_kind<WrapperDescriptor, Method>(m, wrapper_descriptor_kind());
    bind_node_constructor(generated, wrapper_descriptor_kind(), NodeFields::plain);
    // Defined on this class so that it shadows a `function_code` inherited from a base. The node
    // is accepted only to make this a method; the outcome is left to `refuse_wrapper_code`.
    generated.def("function_code", [](const WrapperDescriptor&) { refuse_wrapper_code(); })
        .def("__repr__", &record_repr);
    bind_action<WrapperDescriptorUpdate, FunctionUpdate>(wrapper_descriptor_kind(), "Update",
                                                         ActionFields::new_obj)
        .def_property_readonly("saved_method", [](const WrapperDescriptorUpdate& self) {
            return self.saved_method ? self.saved_method : py::object(py::none());
        });
    exports.hidden.emplace_back("WrapperDescriptor", generated.ptr());

    // Each line may name as its base only a class bound above it, so `DecoratedMethod` has to
    // precede `CachedMethod`.
    bind_variant<DecoratedMethod, Method>(m, decorated_method_kind(), exports);
    bind_variant<CachedMethod, DecoratedMethod>(m, cached_method_kind(), exports);
    bind_variant<DecoratedMethodObject, Method>(m, decorated_method_object_kind(), exports);
    bind_action<MethodRegistryUpdate, ObjectUpdate>(decorated_method_object_kind(),
                                                    "UpdateRegistry", ActionFields::new_obj);
    bind_action<MethodHeldFunctionsUpdate, ObjectUpdate>(
        decorated_method_object_kind(), "UpdateHeldFunctions", ActionFields::new_obj);
    bind_variant<LambdaMethod, Method>(m, lambda_method_kind(), exports)
        .def("__repr__", &record_repr);

    // Bound without a node constructor, in keeping with its kind being declared abstract. It still
    // has to be registered before `ClassMethod` and `StaticMethod`, the roots of the two chains
    // below.
    auto bound = bind_kind<BoundFunctionWrapper, Method>(m, bound_function_wrapper_kind());
    exports.hidden.emplace_back("BoundFunctionWrapper", bound.ptr());
    bind_variant<ClassMethod, BoundFunctionWrapper>(m, class_method_kind(), exports);
    bind_variant<StaticMethod, BoundFunctionWrapper>(m, static_method_kind(), exports);
    bind_variant<DecoratedClassMethod, ClassMethod>(m, decorated_class_method_kind(), exports);
    bind_variant<CachedClassMethod, DecoratedClassMethod>(m, cached_class_method_kind(), exports);
    bind_variant<DecoratedStaticMethod, StaticMethod>(m, decorated_static_method_kind(), exports);
    bind_variant<CachedStaticMethod, DecoratedStaticMethod>(m, cached_static_method_kind(),
                                                            exports);
}

template <class Change, class Base>
void bind_accessor_change(Kind& kind, const char* nested, ActionFields second) {
    // The branches are settled at compile time because `build_property` differs in its arguments.
    // A change derived from `PropertyMethodAdd`, or that class itself, takes the new accessor
    // function; one derived from `PropertyMethodDelete` takes nothing. A rebind matches neither
    // and gets just `saved_property`.
    auto cls = bind_action<Change, Base>(kind, nested, second);
    cls.def_readonly("saved_property", &Change::saved_property);
    if constexpr (std::is_base_of_v<PropertyMethodAdd, Change>)
        cls.def("build_property", &Change::build_property, py::arg("function"));
    else if constexpr (std::is_base_of_v<PropertyMethodDelete, Change>)
        cls.def("build_property", &Change::build_property);
}

template <class Node>
void bind_accessor(py::module_& m, Kind& kind, const char* attribute, Exports& exports) {
    // Sets the attribute on the accessor's own class, where it hides the base's NotImplemented and
    // completes the keys made by `accessor_key`.
    bind_variant<Node, PropertyMethod>(m, kind, exports).attr("accessor_attribute") = attribute;
}

// The Add and Delete of an optional accessor, which rebuild the property.
template <class Add, class Delete>
void bind_accessor_changes(Kind& kind) {
    bind_accessor_change<Add, PropertyMethodAdd>(kind, "Add", ActionFields::parent);
    bind_accessor_change<Delete, PropertyMethodDelete>(kind, "Delete", ActionFields::parent);
}

void bind_property_kinds(py::module_& m, Exports& exports) {
    auto property = bind_kind<Property, SymbolicContainer>(m, property_kind());
    bind_node_constructor(property, property_kind(), NodeFields::with_symbol);
    property.def_property_readonly("getter", [](const Property& self) { return out(self.getter); })
        .def_property_readonly("setter", [](const Property& self) { return out(self.setter); })
        .def_property_readonly("deleter", [](const Property& self) { return out(self.deleter); })
        .def_property_readonly("owner_class",
                               [](const Property& self) { return out(self.owner_class()); })
        .def("make_getter", [](Property& self) { return out(self.make_getter()); })
        .def("make_setter", [](Property& self) { return out(self.make_setter()); })
        .def("make_deleter", [](Property& self) { return out(self.make_deleter()); });
    bind_action<PropertyAdd, ObjectAdd>(property_kind(), "Add", ActionFields::parent);
    bind_action<PropertyUpdateDoc, ObjectUpdate>(property_kind(), "UpdateDoc",
                                                 ActionFields::new_obj)
        .def_readonly("saved_property", &PropertyUpdateDoc::saved_property);

    auto accessor = bind_kind<PropertyMethod, Method>(m, property_method_kind());
    // NotImplemented is a shared singleton, so it is borrowed: the wrapper takes its own reference
    // and gives back no more than that.
    accessor.attr("accessor_attribute") = py::reinterpret_borrow<py::object>(Py_NotImplemented);
    accessor.attr("accessor_key") = classmethod(py::cpp_function(
        [](py::handle cls, py::handle name) {
            // The suffix is looked up on the class of the call. `PropertySet.accessor_key("size")`
            // finds "fset" and gives "size.fset"; `PropertyDel` gives "size.fdel" for the same
            // name.
            return py::str(name) + py::str(".") + py::str(cls.attr("accessor_attribute"));
        },
        py::arg("cls"), py::arg("name")));
    Kind& pm = property_method_kind();
    bind_accessor_change<PropertyMethodAdd, MethodAdd>(pm, "Add", ActionFields::parent);
    bind_accessor_change<PropertyMethodDelete, ObjectDelete>(pm, "Delete", ActionFields::parent);
    bind_accessor_change<PropertyMethodRebind, ObjectUpdate>(pm, "Rebind", ActionFields::new_obj);
    // `PropertyMethodDeepUpdate` has `PropertyMethodRebind` as its base, so the rebind must be
    // bound first. Likewise the Add and Delete above must exist before the setter and deleter bind
    // theirs.
    bind_accessor_change<PropertyMethodDeepUpdate, PropertyMethodRebind>(pm, "DeepUpdate",
                                                                         ActionFields::new_obj);
    exports.hidden.emplace_back("PropertyMethod", accessor.ptr());

    // The getter is given no Add or Delete of its own, unlike the setter and deleter.
    bind_accessor<PropertyGet>(m, property_get_kind(), "fget", exports);
    bind_accessor<PropertySet>(m, property_set_kind(), "fset", exports);
    bind_accessor_changes<PropertySetAdd, PropertySetDelete>(property_set_kind());
    bind_accessor<PropertyDel>(m, property_del_kind(), "fdel", exports);
    bind_accessor_changes<PropertyDelAdd, PropertyDelDelete>(property_del_kind());
    exports.exported.emplace_back("Property", property.ptr());
}

void body(py::module_& m) {
    // The base and values modules must run first: they supply classes such as `Object` and
    // `Function` that the kinds below are derived from.
    base_module();
    values_module();
    static Exports* exports = nullptr;
    // pybind11 rejects a second registration of the same C++ type, so the binding happens once per
    // process. A later run skips it and attaches the same class objects to the new module, which
    // keeps type checks consistent between the two.
    if (!exports) {
        exports = new Exports();
        // Methods go before properties because `PropertyMethod` derives from `Method`.
        bind_method_kinds(m, *exports);
        bind_property_kinds(m, *exports);
        bind_class_kinds(m, *exports);
    }
    for (auto& [name, cls] : exports->hidden) m.attr(name.c_str()) = py::handle(cls);
    // Every exported class joins the module's namespace in registration order, which the
    // package's namespace (and so the registry) follows.
    py::list all;
    // The outer loop sets the order, so the order of binding does not matter: `Method` is the
    // first class stored in `exported` but comes seventh in `__all__`, while `Property`, stored
    // after its accessors, comes first.
    for (const std::string& name : export_order()) {
        for (auto& [exported, cls] : exports->exported) {
            if (exported != name) continue;
            m.attr(name.c_str()) = py::handle(cls);
            all.append(name);
        }
    }
    // The hidden kinds are left out of this list, so a star import does not bring them in although
    // they can be reached as attributes.
    m.attr("__all__") = all;
}

}  // namespace

// `body` is handed over as a plain function and keeps its state in a static, so it can be run for
// more than one module object.
py::module_ classes_module() {
    return pyutil::submodule("objects.classes", &body);
}

}  // namespace tolcore::objects
