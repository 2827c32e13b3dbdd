#include "tolcore/objects/classes/enum_kind.hpp"

#include "tolcore/objects/base/foreigner.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/classes/kind_changes.hpp"
#include "tolcore/objects/values/reference.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

py::object enum_base() {
    // Read at each call, as the interpreter's own enum module is.
    return pyutil::import_module("enum").attr("Enum");
}

bool is_enum_class(Kind&, py::handle, py::handle value, Container*) {
    return PyType_Check(value.ptr()) &&
           pyutil::require(PyObject_IsSubclass(value.ptr(), enum_base().ptr())) == 1;
}

bool is_enum_member(Kind&, py::handle, py::handle value, Container*) {
    if (PyType_Check(value.ptr()) || PyFunction_Check(value.ptr())) return false;
    return has_type(value, enum_base());
}

[[noreturn]] void refuse(const char* reason, const BaseObject& member) {
    refuse_member(reason, member);
}

py::object value_of(py::handle member) {
    return member.attr("_value_");
}

// The class's map from hashable values to members; null when the value is not hashable.
py::object lookup_of(py::handle member) {
    return py::type::handle_of(member).attr("_value2member_map_");
}

bool hashable(py::handle value) {
    if (PyObject_Hash(value.ptr()) != -1) return true;
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

// Whether `value`, which the class's namespace holds as a reference to a member placed before
// (an alias), is a member of the enum class `cls` itself.
bool is_alias_of(py::handle value, py::handle cls) {
    return Py_TYPE(value.ptr()) == reinterpret_cast<PyTypeObject*>(cls.ptr());
}

bool is_flag_class(py::handle cls) {
    py::object flag = pyutil::import_module("enum").attr("Flag");
    return pyutil::require(PyObject_IsSubclass(cls.ptr(), flag.ptr())) == 1;
}

// Whether the class's members are made by a `__new__` of the program's own: the class's
// creation passes it the body's arguments, which the members do not keep.
bool makes_members_itself(py::handle cls) {
    py::object make = cls.attr("_new_member_");
    return PyFunction_Check(make.ptr()) && !py::str(make.attr("__module__")).equal(py::str("enum"));
}

py::object member_map(py::handle cls) {
    return cls.attr("_member_map_");
}

// The live class's member order follows the new class's: a member added in the middle of the
// body lists there, as in a fresh run. Names the new class lacks keep their place after them.
// The member map lists aliases too, where the body defines them.
void follow_member_order(py::handle cls, py::handle new_cls) {
    // `names` sorted by their places in `order`.
    auto ranked = [](py::handle names, py::handle order) {
        py::list places =
            py::reinterpret_steal<py::list>(pyutil::require(PySequence_List(order.ptr())));
        py::dict rank;
        for (size_t i = 0; i < places.size(); ++i) rank[places[i]] = py::int_(i);
        py::list sorted =
            py::reinterpret_steal<py::list>(pyutil::require(PySequence_List(names.ptr())));
        py::object key = py::cpp_function([rank, n = places.size()](py::handle name) {
            return rank.contains(name) ? rank[name] : py::int_(n);
        });
        sorted.attr("sort")(py::arg("key") = key);
        return sorted;
    };
    py::list names = cls.attr("_member_names_");
    names[py::slice(0, static_cast<py::ssize_t>(names.size()), 1)] =
        ranked(names, new_cls.attr("_member_names_"));
    py::dict members = py::reinterpret_borrow<py::dict>(member_map(cls));
    py::dict before = py::reinterpret_steal<py::dict>(pyutil::require(PyDict_Copy(members.ptr())));
    members.attr("clear")();
    for (py::handle name : ranked(before, member_map(new_cls))) members[name] = before[name];
}

void put_entry(py::handle lookup, py::handle value, const py::object& member) {
    if (member)
        pyutil::require(PyDict_SetItem(lookup.ptr(), value.ptr(), member.ptr()));
    else if (pyutil::dict_entry(lookup, value))
        pyutil::require(PyDict_DelItem(lookup.ptr(), value.ptr()));
}

}  // namespace

Actions EnumClass::compare(const NodePtr& new_obj) {
    Actions actions = Class::compare(new_obj);
    auto fresh = std::dynamic_pointer_cast<EnumClass>(new_obj);
    if (!fresh) return actions;
    const ActionKind& added = reference_kind().action("Add");
    const ActionKind& removed = reference_kind().action("Delete");
    Actions out;
    for (ActionPtr& action : actions) {
        const bool adds = action->kind().derives_from(added);
        Container* holder = adds ? static_cast<Container*>(fresh.get()) : this;
        NodePtr alias = action->obj;
        if ((!adds && !action->kind().derives_from(removed)) || !alias ||
            alias->parent().get() != holder || !is_alias_of(alias->py_obj, holder->py_obj)) {
            out.push_back(std::move(action));
            continue;
        }
        Object& named = as_object(*alias);
        NodePtr made = enum_attr_kind().create_node(named.key, named.py_obj, *holder);
        Object& member = as_object(*made);
        for (ActionPtr& step :
             adds ? member.add_actions(as_container(self_node())) : member.delete_actions())
            out.push_back(std::move(step));
    }
    return out;
}

py::object EnumClass::public_view() const {
    return to_public(public_api::view_class("Enum"));
}

bool EnumAttr::same_value(const BaseObject& other) const {
    return user_values_equal(value_of(py_obj), value_of(other.py_obj));
}

Actions EnumAttr::compare(const NodePtr& new_obj) {
    NodePtr fresh = required_node(new_obj, "new_obj");
    if (!fresh->kind().derives_from(enum_attr_kind())) refuse_changed_kind(*this, *fresh);
    Actions actions = Object::compare(new_obj);
    if (!actions.empty()) {
        // A member that is an int (or another data type) keeps its own value whatever _value_
        // says, and a flag class keeps masks made of its members' values.
        py::handle cls = py::type::handle_of(py_obj);
        py::object member_type = cls.attr("_member_type_");
        if (member_type.ptr() != reinterpret_cast<PyObject*>(&PyBaseObject_Type) ||
            is_flag_class(cls))
            refuse("Enum member value cannot change in place", *this);
    }
    return actions;
}

Actions EnumAttr::add_actions(const ContainerPtr& parent) {
    py::handle cls = parent->py_obj;
    if (is_flag_class(cls) || makes_members_itself(cls)) refuse("Enum member added", *this);
    return Object::add_actions(parent);
}

Actions EnumAttr::delete_actions() {
    if (is_flag_class(py::type::handle_of(py_obj))) refuse("Enum member deleted", *this);
    return Object::delete_actions();
}

py::object EnumAttr::public_view() const {
    return to_public(public_api::view_class("EnumAttr"));
}

void EnumAttrUpdate::post_init() {
    ObjectUpdate::post_init();
    saved_value = value_of(obj->py_obj);
}

void EnumAttrUpdate::execute(py::list actions) {
    record(actions);
    py::object member = obj->py_obj;
    py::object value = value_of(new_obj->py_obj);
    py::object lookup = lookup_of(member);
    bool old_hashable = hashable(saved_value), new_hashable = hashable(value);
    if (old_hashable) old_entry_ = pyutil::dict_entry(lookup, saved_value);
    if (new_hashable) new_entry_ = pyutil::dict_entry(lookup, value);
    new_value_ = value;
    member.attr("_value_") = value;
    // The old value stops finding the member; the new one finds it unless an earlier member
    // already has that value (that one would win when the class was made).
    if (old_hashable && old_entry_.is(member)) put_entry(lookup, saved_value, py::object());
    if (new_hashable && !new_entry_) put_entry(lookup, value, member);
}

void EnumAttrUpdate::rollback() {
    py::object member = obj->py_obj;
    member.attr("_value_") = saved_value;
    if (!new_value_) return;  // execute stopped before it changed anything
    py::object lookup = lookup_of(member);
    if (hashable(new_value_)) put_entry(lookup, new_value_, new_entry_);
    if (hashable(saved_value)) put_entry(lookup, saved_value, old_entry_);
}

MemberTables MemberTables::of(py::handle cls) {
    auto copy = [](py::object container) {
        return container.is_none() ? container : container.attr("copy")();
    };
    return {copy(cls.attr("_member_names_")), copy(member_map(cls)),
            copy(cls.attr("_value2member_map_")),
            copy(py::getattr(cls, "_unhashable_values_", py::none()))};
}

void MemberTables::restore(py::handle cls) const {
    auto refill = [](py::object container, const py::object& saved) {
        if (saved.is_none()) return;
        container.attr("clear")();
        if (PyList_Check(container.ptr()))
            container.attr("extend")(saved);
        else
            container.attr("update")(saved);
    };
    refill(cls.attr("_member_names_"), names);
    refill(member_map(cls), members);
    refill(cls.attr("_value2member_map_"), by_value);
    refill(py::getattr(cls, "_unhashable_values_", py::none()), unhashable);
}

void EnumAttrAdd::execute(py::list actions) {
    record(actions);
    Object& child = as_object(*obj);
    py::handle cls = parent->py_obj;
    remember_slot(child);
    saved_ = MemberTables::of(cls);
    // As the class's creation makes a member: the body's value bound under the name, then made
    // a member (or an alias) of the class by enum's own step.
    py::str name(child.name);
    py::object proto = pyutil::import_module("enum").attr("_proto_member")(value_of(child.py_obj));
    py::setattr(cls, name, proto);
    proto.attr("__set_name__")(cls, name);
    follow_member_order(cls, py::type::handle_of(child.py_obj));
}

void EnumAttrAdd::rollback() {
    // The tables first: the class refuses to unbind a name its member map holds.
    if (saved_) saved_->restore(parent->py_obj);
    ObjectAdd::rollback();
}

void EnumAttrDelete::execute(py::list actions) {
    record(actions);
    Object& child = as_object(*obj);
    py::handle cls = parent->py_obj;
    saved_ = MemberTables::of(cls);
    py::str name(child.name);
    py::object member = child.py_obj;
    py::list names = cls.attr("_member_names_");
    if (names.contains(name)) names.attr("remove")(name);
    member_map(cls).attr("pop")(name);
    // An alias leaves the member's own entries alone.
    if (!py::str(member.attr("_name_")).equal(name)) {
        parent->remove_child_value(child);
        return;
    }
    py::object value = value_of(member);
    py::object lookup = lookup_of(member);
    if (hashable(value)) {
        if (pyutil::dict_entry(lookup, value).is(member)) put_entry(lookup, value, py::object());
    } else if (py::object unhashable = py::getattr(cls, "_unhashable_values_", py::none());
               !unhashable.is_none() && unhashable.contains(value)) {
        unhashable.attr("remove")(value);
    }
    parent->remove_child_value(child);
}

void EnumAttrDelete::rollback() {
    ObjectDelete::rollback();
    if (saved_) saved_->restore(parent->py_obj);
}

namespace {

std::vector<Kind*> enum_containers(Kind&) {
    return {&module_kind(), &class_kind()};
}

std::vector<Kind*> in_enums(Kind&) {
    return {&enum_kind()};
}

}  // namespace

Kind& enum_kind() {
    static Kind& k = declare_kind<EnumClass>(
        class_kind(), "Enum",
        {.weight = 40, .matches = &is_enum_class, .container_class = &enum_containers});
    return k;
}

Kind& enum_attr_kind() {
    static Kind& k = []() -> Kind& {
        Kind& a = declare_kind<EnumAttr>(
            object_kind(), "EnumAttr",
            {.weight = 40, .matches = &is_enum_member, .container_class = &in_enums});
        declare_action<EnumAttrUpdate>(a, "Update");
        declare_action<EnumAttrAdd>(a, "Add");
        declare_action<EnumAttrDelete>(a, "Delete");
        return a;
    }();
    return k;
}

}  // namespace tolcore::objects
