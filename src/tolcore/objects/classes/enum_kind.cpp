#include "tolcore/objects/classes/enum_kind.hpp"

#include "tolcore/objects/base/foreigner.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/classes/kind_changes.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/utils/anonymizer.hpp"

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

py::str anonymized(const BaseObject& node) {
    return utils::anonymize_dotted(py::str(node.fullname()));
}

[[noreturn]] void refuse(const char* reason, const BaseObject& member) {
    py::dict info;
    info["reason"] = reason;
    info["member"] = anonymized(member);
    raise_reload_failure(info);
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

py::object entry(py::handle lookup, py::handle value) {
    PyObject* found = PyDict_GetItemWithError(lookup.ptr(), value.ptr());
    if (!found && PyErr_Occurred()) throw py::error_already_set();
    return found ? py::reinterpret_borrow<py::object>(found) : py::object();
}

void put_entry(py::handle lookup, py::handle value, const py::object& member) {
    if (member)
        pyutil::require(PyDict_SetItem(lookup.ptr(), value.ptr(), member.ptr()));
    else if (entry(lookup, value))
        pyutil::require(PyDict_DelItem(lookup.ptr(), value.ptr()));
}

}  // namespace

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
        py::object flag = pyutil::import_module("enum").attr("Flag");
        py::object member_type = cls.attr("_member_type_");
        if (member_type.ptr() != reinterpret_cast<PyObject*>(&PyBaseObject_Type) ||
            pyutil::require(PyObject_IsSubclass(cls.ptr(), flag.ptr())) == 1)
            refuse("Enum member value cannot change in place", *this);
    }
    return actions;
}

Actions EnumAttr::add_actions(const ContainerPtr&) {
    refuse("Enum member added", *this);
}

Actions EnumAttr::delete_actions() {
    refuse("Enum member deleted", *this);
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
    if (old_hashable) old_entry_ = entry(lookup, saved_value);
    if (new_hashable) new_entry_ = entry(lookup, value);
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
        return a;
    }();
    return k;
}

}  // namespace tolcore::objects
