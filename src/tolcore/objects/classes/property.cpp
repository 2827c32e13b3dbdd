#include "tolcore/objects/classes/property.hpp"

#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/classes/class_kind.hpp"
#include "tolcore/objects/classes/kind_changes.hpp"
#include "tolcore/objects/classes/method_wrappers.hpp"
#include "tolcore/objects/values/definitions.hpp"
#include "tolcore/objects/values/function_wrappers.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

namespace {

void append(Actions& to, Actions&& more) {
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// A property, or a `types.DynamicClassAttribute` (`enum.property`, which the source model reads
// as a property too): the same accessors, rebuilt by the same constructor.
bool is_property_object(py::handle value) {
    if (has_type(value, reinterpret_cast<PyObject*>(&PyProperty_Type))) return true;
    // Only a class of Python code may be one: the built-in values skip the look-up.
    if (!PyType_HasFeature(Py_TYPE(value.ptr()), Py_TPFLAGS_HEAPTYPE) ||
        PyType_Check(value.ptr()) || PyFunction_Check(value.ptr()))
        return false;
    py::object dynamic = pyutil::import_module("types").attr("DynamicClassAttribute");
    return has_type(value, dynamic);
}

// A property whose accessors are Python functions. Another property (a getter made by
// operator.attrgetter, say) is no Property node: its accessors have no code to update, and
// they would stop the class's tree from being built.
bool is_property(Kind&, py::handle, py::handle value, Container*) {
    if (!is_property_object(value)) return false;
    if (!PyFunction_Check(value.attr("fget").ptr())) return false;
    for (const char* optional : {"fset", "fdel"}) {
        py::object accessor = value.attr(optional);
        if (pyutil::truth(accessor) && !PyFunction_Check(accessor.ptr())) return false;
    }
    return true;
}

std::vector<Kind*> in_classes(Kind&) {
    return {&class_kind()};
}

std::vector<Kind*> in_properties(Kind&) {
    return {&property_kind()};
}

std::shared_ptr<Property> as_property(const NodePtr& node) {
    return std::dynamic_pointer_cast<Property>(node);
}

Property& live_property_of(const ContainerPtr& parent) {
    auto property = as_property(parent);
    if (!property) throw std::runtime_error("Internal error: an accessor outside a property");
    return *property;
}

// The owning class's live object.
py::object class_object(Container& live_property) {
    return require_parent(live_property, "an accessor change")->py_obj;
}

}  // namespace

// ---- Property

namespace {

NodePtr make_accessor(Property& property, Kind& kind, const char* attribute, bool optional) {
    py::object function = property.py_obj.attr(attribute);
    if (optional && !pyutil::truth(function)) return nullptr;
    if (!PyFunction_Check(function.ptr()))
        pyutil::assertion_failed("the " + std::string(attribute) + " of property " + property.name +
                                 " is not a Python function");
    ContainerPtr owner = property.owner_class();
    py::object owner_symbol = owner ? owner->symbol() : py::none();
    py::object symbol = symbol_get(owner_symbol, property.name + "." + attribute);
    return kind.create_for({property.module(), function, py::str(attribute),
                            std::static_pointer_cast<Container>(property.self_node()), symbol});
}

}  // namespace

NodePtr Property::make_getter() {
    return make_accessor(*this, property_get_kind(), "fget", false);
}

NodePtr Property::make_setter() {
    return make_accessor(*this, property_set_kind(), "fset", true);
}

NodePtr Property::make_deleter() {
    return make_accessor(*this, property_del_kind(), "fdel", true);
}

void Property::process() {
    getter = make_getter();
    setter = make_setter();
    deleter = make_deleter();
    add_child(getter);
    if (setter) add_child(setter);
    if (deleter) add_child(deleter);
}

namespace {

// The documentation given to a property itself; None where it took its getter's.
py::object given_doc(py::handle property) {
    py::object doc = py::getattr(property, pyutil::name<"__doc__">(), py::none());
    py::object getter = py::getattr(property, "fget", py::none());
    if (!doc.is_none() && doc.is(py::getattr(getter, pyutil::name<"__doc__">(), py::none())))
        return py::none();
    return doc;
}

// The actions for one optional accessor, by presence on each side.
void compare_optional(Actions& actions, const NodePtr& live, const NodePtr& fresh,
                      const ContainerPtr& property) {
    if (!live && fresh)
        append(actions, as_object(*fresh).add_actions(property));
    else if (live && fresh)
        append(actions, as_object(*live).compare(fresh));
    else if (live)
        append(actions, as_object(*live).delete_actions());
}

// Whether the property is the value of a call in the class body (`price = scaled("price",
// 10)`), whose accessors a factory made, rather than of a definition.
bool made_by_a_call(Property& property) {
    py::object symbol = property.symbol();
    return !symbol.is_none() && !is_definition(symbol) && !definition_lines(symbol);
}

// Whether an accessor of the same code holds other values in the new version (the factory's
// arguments edited): their code alone does not tell the versions apart.
bool holds_other_values(const NodePtr& live, const NodePtr& fresh) {
    if (!live || !fresh) return false;
    py::handle mine = live->py_obj, theirs = fresh->py_obj;
    return PyFunction_Check(mine.ptr()) && PyFunction_Check(theirs.ptr()) &&
           user_values_equal(PyFunction_GET_CODE(mine.ptr()), PyFunction_GET_CODE(theirs.ptr())) &&
           !hold_same_values(mine, theirs);
}

}  // namespace

Actions Property::compare(const NodePtr& new_obj) {
    auto fresh = as_property(new_obj);
    if (!fresh) refuse_changed_kind(*this, *required_node(new_obj, "new_obj"));
    NodePtr new_getter = fresh->make_getter();
    NodePtr new_setter = fresh->make_setter();
    NodePtr new_deleter = fresh->make_deleter();
    ContainerPtr me = std::static_pointer_cast<Container>(self_node());
    // A factory's accessors that hold other values are made anew, like a function that a call
    // made (`run = make_runner(5)`).
    bool made = made_by_a_call(*this);
    auto made_anew = [made](const NodePtr& live, const NodePtr& other) {
        return made && holds_other_values(live, other);
    };
    Actions actions;
    if (made_anew(getter, new_getter))
        actions.push_back(getter->kind().action("DeepUpdate").create(getter, new_getter));
    else
        actions = as_object(*getter).compare(new_getter);
    if (made_anew(setter, new_setter))
        actions.push_back(setter->kind().action("DeepUpdate").create(setter, new_setter));
    else
        compare_optional(actions, setter, new_setter, me);
    if (made_anew(deleter, new_deleter))
        actions.push_back(deleter->kind().action("DeepUpdate").create(deleter, new_deleter));
    else
        compare_optional(actions, deleter, new_deleter, me);
    // After the accessors' actions, which keep the documentation the property holds then.
    if (!user_values_equal(given_doc(py_obj), given_doc(new_obj->py_obj)))
        actions.push_back(kind().action("UpdateDoc").create(self_node(), new_obj));
    return actions;
}

py::object Property::public_view() const {
    return to_public(public_api::view_class("Property"));
}

// ---- accessors

ContainerPtr PropertyMethod::owner_class() const {
    ContainerPtr property = parent();
    return property ? property->parent() : nullptr;
}

py::object PropertyMethod::get_function() const {
    if (!may_hide_a_function(py_obj)) return py_obj;
    // Without the lines a wrapper could not be told from a getter that calls a function it
    // closes over: the getter is then the definition.
    std::optional<DefinitionLines> lines = definition_lines(symbol(), module().get());
    ContainerPtr property = parent(), owner = owner_class();
    if (!lines && property && owner) lines = lines_in(owner.get(), py::str(property->name));
    if (!lines) return py_obj;
    py::object found = find_wrapped_function(py_obj, lines);
    return PyFunction_Check(found.ptr()) ? found : py_obj;
}

py::object PropertyMethod::public_view() const {
    return to_public(public_api::view_class(kind().type_name));
}

std::string accessor_attribute(const Kind& kind) {
    if (kind.derives_from(property_get_kind())) return "fget";
    if (kind.derives_from(property_set_kind())) return "fset";
    if (kind.derives_from(property_del_kind())) return "fdel";
    return {};
}

// ---- what the accessor actions replace

namespace {

// A property of the type of `current` with these accessors and documentation. The class statement
// names its properties (`property 'limit' of 'Account' object has no setter`); a property made
// here is told its name and class as that statement tells it.
py::object made_like(Container& live_property, py::handle current, py::handle fget, py::handle fset,
                     py::handle fdel, py::handle doc) {
    py::object made = py::type::handle_of(current)(fget, fset, fdel, doc);
    if (py::hasattr(made, "__set_name__"))
        made.attr("__set_name__")(class_object(live_property), py::str(live_property.name));
    return made;
}

}  // namespace

py::object AccessorChange::current_property(Container& live_property) {
    py::object held = require_parent(live_property, "an accessor change")
                          ->bound_child_value(as_object(live_property));
    return held ? held : live_property.py_obj;
}

void AccessorChange::install(Container& live_property, py::handle property) {
    py::setattr(class_object(live_property), py::str(live_property.name), property);
}

py::object AccessorChange::rebuilt(Container& live_property, const std::string& attribute,
                                   py::handle function) {
    py::object current = current_property(live_property);
    py::object fget = current.attr("fget"), fset = current.attr("fset"),
               fdel = current.attr("fdel");
    py::object replacement = py::reinterpret_borrow<py::object>(function);
    if (attribute == "fget")
        fget = replacement;
    else if (attribute == "fset")
        fset = replacement;
    else
        fdel = replacement;
    // A documentation the property took from its getter follows the getter, as a property's
    // own copies (setter(), deleter()) do; one given to it stays.
    return made_like(live_property, current, fget, fset, fdel, given_doc(current));
}

py::object AccessorChange::documented(Container& live_property, py::handle doc) {
    py::object current = current_property(live_property);
    return made_like(live_property, current, current.attr("fget"), current.attr("fset"),
                     current.attr("fdel"), doc);
}

namespace {

// The accessor attribute an Add or Delete changes; a getter is never added or removed.
std::string changed_attribute(const BaseObject& accessor) {
    std::string attribute = accessor_attribute(accessor.kind());
    if (attribute.empty() || attribute == "fget") pyutil::not_implemented();
    return attribute;
}

}  // namespace

void PropertyMethodAdd::post_init() {
    MethodAdd::post_init();
    saved_property = parent->py_obj;
}

py::object PropertyMethodAdd::build_property(py::handle function) const {
    return rebuilt(live_property_of(parent), changed_attribute(*obj), function);
}

void PropertyMethodAdd::execute(py::list actions) {
    record(actions);
    NodePtr made = materialise_method();
    auto accessor = as_function(made);
    if (!accessor) throw std::runtime_error("Internal error: an accessor made anew");
    // The accessor's own value: a wrapper of the program's stays around the function inside.
    install(live_property_of(parent), build_property(accessor->py_obj));
}

void PropertyMethodAdd::rollback() {
    install(live_property_of(parent), saved_property);
}

void PropertyMethodDelete::post_init() {
    ObjectDelete::post_init();
    saved_property = parent->py_obj;
}

py::object PropertyMethodDelete::build_property() const {
    return rebuilt(live_property_of(parent), changed_attribute(*obj), py::none());
}

void PropertyMethodDelete::execute(py::list actions) {
    record(actions);
    install(live_property_of(parent), build_property());
}

void PropertyMethodDelete::rollback() {
    install(live_property_of(parent), saved_property);
}

void PropertyMethodRebind::post_init() {
    ObjectUpdate::post_init();
    saved_property = require_parent(*obj, "an accessor update")->py_obj;
}

void PropertyMethodRebind::execute(py::list actions) {
    record(actions);
    ContainerPtr parent = require_parent(*obj, "an accessor update");
    Property& live = live_property_of(parent);
    auto accessor = as_function(materialise_member(*new_obj, live));
    if (!accessor) throw std::runtime_error("Internal error: an accessor made anew");
    install(live, rebuilt(live, accessor_attribute(obj->kind()), accessor->py_obj));
}

void PropertyMethodRebind::rollback() {
    install(live_property_of(require_parent(*obj, "an accessor update")), saved_property);
}

namespace {

Container& property_node(const NodePtr& node) {
    ContainerPtr property = as_container(node);
    if (!property) pyutil::assertion_failed("A property's update needs its property node");
    return *property;
}

}  // namespace

void PropertyUpdateDoc::post_init() {
    ObjectUpdate::post_init();
    saved_property = current_property(property_node(obj));
}

void PropertyUpdateDoc::execute(py::list actions) {
    record(actions);
    Container& live = property_node(obj);
    install(live, documented(live, given_doc(new_obj->py_obj)));
}

void PropertyUpdateDoc::rollback() {
    install(property_node(obj), saved_property);
}

void PropertyAdd::execute(py::list actions) {
    record(actions);
    remember_slot(as_object(*obj));
    NodePtr made = materialise_member(*obj, *parent);
    py::setattr(parent->py_obj, py::str(made->name), made->py_obj);
}

// ---- the kinds

Kind& property_kind() {
    static Kind& k = []() -> Kind& {
        Kind& p = declare_kind<Property>(
            symbolic_container_kind(), "Property",
            {.weight = 10, .matches = &is_property, .container_class = &in_classes});
        declare_action<PropertyAdd>(p, "Add");
        declare_action<PropertyUpdateDoc>(
            p, "UpdateDoc",
            {.name = "Update", .public_class = "Update", .base = &p.action("Update")});
        return p;
    }();
    return k;
}

Kind& property_method_kind() {
    static Kind& k = []() -> Kind& {
        Kind& pm = declare_kind<PropertyMethod>(method_kind(), "PropertyMethod",
                                                {.container_class = &in_properties});
        declare_action<PropertyMethodAdd>(pm, "Add");
        declare_action<PropertyMethodDelete>(pm, "Delete");
        ActionKind& rebind = declare_action<PropertyMethodRebind>(pm, "Rebind");
        declare_action<PropertyMethodDeepUpdate>(pm, "DeepUpdate",
                                                 {.name = "Update",
                                                  .public_class = "Update",
                                                  .applies_to = &function_deep_update_applies,
                                                  .base = &rebind});
        return pm;
    }();
    return k;
}

Kind& property_get_kind() {
    static Kind& k = declare_kind<PropertyGet>(property_method_kind(), "PropertyGet");
    return k;
}

namespace {

// An optional accessor's kind, with the Add and Delete that rebuild the property.
template <class Node, class Add, class Delete>
Kind& optional_accessor_kind(const char* type_name) {
    Kind& kind = declare_kind<Node>(property_method_kind(), type_name);
    declare_action<Add>(kind, "Add");
    declare_action<Delete>(kind, "Delete");
    return kind;
}

}  // namespace

Kind& property_set_kind() {
    static Kind& k =
        optional_accessor_kind<PropertySet, PropertySetAdd, PropertySetDelete>("PropertySet");
    return k;
}

Kind& property_del_kind() {
    static Kind& k =
        optional_accessor_kind<PropertyDel, PropertyDelAdd, PropertyDelDelete>("PropertyDel");
    return k;
}

}  // namespace tolcore::objects
