#include "tolcore/objects/classes/enum_kind.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "tolcore/objects/base/foreigner.hpp"
#include "tolcore/objects/base/live_functions.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/classes/kind_changes.hpp"
#include "tolcore/objects/values/reference.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

namespace {

py::object enum_base() {
    // Read at each call, as the interpreter's own enum module is.
    return pyutil::import_module(pyutil::name<"enum">()).attr(pyutil::name<"Enum">());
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

// Whether two members' values are the same: equal, or two functions (`ADD = member(lambda a, b:
// a + b)`) that do the same. Each run makes its own function, so equality alone would find every
// such member changed at every save.
bool same_member_value(py::handle a, py::handle b) {
    return user_values_equal(a, b) || same_made_function(a, b);
}

// The value of `new_member`, a member of the new text's class, as the live member is to hold
// it: a function that the run made (`member(lambda ...)`) over the live module's namespace, so
// that it reads the program's names, not the run's copies of them.
py::object live_value_of(py::handle new_member, const BaseObject& new_node,
                         const BaseObject& live) {
    py::object value = value_of(new_member);
    if (!PyFunction_Check(value.ptr())) return value;
    auto fresh_module = new_node.module();
    auto live_module = live.module();
    if (!fresh_module || !live_module || fresh_module->py_obj.is(live_module->py_obj)) return value;
    py::object fresh_names = py::getattr(fresh_module->py_obj, "__dict__", py::none());
    py::object live_names = py::getattr(live_module->py_obj, "__dict__", py::none());
    if (!PyDict_Check(fresh_names.ptr()) || !PyDict_Check(live_names.ptr()) ||
        PyFunction_GET_GLOBALS(value.ptr()) != fresh_names.ptr())
        return value;
    return function_over(value, live_names);
}

// The class's map from hashable values to members; null when the value is not hashable.
py::object lookup_of(py::handle member) {
    return py::type::handle_of(member).attr("_value2member_map_");
}

using pyutil::items_of;

bool hashable(py::handle value) {
    if (PyObject_Hash(value.ptr()) != -1) return true;
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

// Whether `value` is a member of the enum class `cls` itself (by its real type), under its own
// name or as an alias.
bool is_member_of(py::handle value, py::handle cls) {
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

// The member of the live class `cls` named `name` (its own, not an alias bound under that
// name), or null: the class's attribute of that name, or the member table's entry where the name
// is taken by a property of a base.
py::object live_member(py::handle cls, py::handle name) {
    auto own = [&](const py::object& value) {
        return value && is_member_of(value, cls) && py::str(value.attr("_name_")).equal(name);
    };
    if (py::object value = own_attribute(cls, name); own(value)) return value;
    if (py::object value = pyutil::dict_entry(member_map(cls), name); own(value)) return value;
    return py::object();
}

// The member's own attribute dictionary, or null when it has none.
py::object member_attributes(py::handle member) {
    PyObject** names = _PyObject_GetDictPtr(member.ptr());
    if (!names || !*names) return py::object();
    return py::reinterpret_borrow<py::object>(*names);
}

// What the class's creation set on the new member besides its name and value (what an
// `__init__` of the class made of the value: `self.mass = mass`), given to the live member that
// takes its value; what the program set on the live member itself is left alone.
void take_made_attributes(py::handle member, py::handle new_member) {
    py::object made = member_attributes(new_member);
    py::object own = member_attributes(member);
    if (!made || !own) return;
    static const char* const kept[] = {"_value_", "_name_", "__objclass__", "_sort_order_"};
    auto items = py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(made.ptr())));
    for (py::handle item : items) {
        auto pair = py::reinterpret_borrow<py::tuple>(item);
        py::object key = pair[0];
        bool enum_own = false;
        for (const char* name : kept) enum_own = enum_own || py::str(name).equal(key);
        if (enum_own) continue;
        py::object live = pyutil::dict_entry(own, key);
        if (live && user_values_equal(live, pair[1])) continue;
        pyutil::require(PyDict_SetItem(own.ptr(), key.ptr(), pair[1].ptr()));
    }
}

// Refills a table of the class in place (the class's methods hold it).
void refill(py::object container, const py::object& content) {
    if (container.is_none() || content.is_none()) return;
    container.attr("clear")();
    if (PyList_Check(container.ptr()))
        container.attr("extend")(content);
    else
        container.attr("update")(content);
}

// Binds a name in the class with type's own binding: the class's `__setattr__` refuses a name of
// its member map.
void bind_in_type(py::handle cls, py::handle name, py::handle value) {
    py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))
        .attr("__setattr__")(cls, name, value);
}

// The live class's tables made as the new class's: its members in the new class's order, its
// aliases bound to the live members they name, its lookup by the new class's values, each entry
// of a name the live class has a member for (a member still to be added gets its entries when it
// is). The tables are computed from the new class rather than edited entry by entry, so a value
// that moves from one member to another (`AMBER = auto()` inserted before GREEN, two values
// swapped) finds the member that has it in the new source whatever the order of the steps.
void follow_new_class(py::handle cls, py::handle new_cls) {
    py::list names, unhashable;
    py::dict members, by_value;
    // The new class's members may have the live class already (an update that wrote one into
    // a live container gave it the live class).
    auto live_of = [&](py::handle new_member) {
        return is_member_of(new_member, new_cls) || is_member_of(new_member, cls)
                   ? live_member(cls, new_member.attr("_name_"))
                   : py::object();
    };
    for (py::handle name : new_cls.attr("_member_names_")) {
        py::object member = live_member(cls, name);
        if (!member) continue;
        member.attr("_sort_order_") = py::int_(names.size());
        names.append(name);
    }
    py::object live_map = member_map(cls);
    for (auto item : items_of(member_map(new_cls))) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        py::object member = live_of(pair[1]);
        if (!member) continue;
        // An alias once the class binds it (its own step binds it), or as the table has it;
        // one that names another member now (RED renamed, SCARLET = 1 naming CRIMSON) names
        // the live one.
        if (!py::str(member.attr("_name_")).equal(pair[0]) &&
            !own_attribute(cls, pair[0]).is(member)) {
            if (!pyutil::dict_entry(live_map, pair[0])) continue;
            bind_in_type(cls, pair[0], member);
        }
        members[pair[0]] = member;
        if (!hashable(value_of(member))) unhashable.append(value_of(member));
    }
    for (auto item : items_of(new_cls.attr("_value2member_map_"))) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        if (py::object member = live_of(pair[1])) by_value[pair[0]] = member;
    }
    // The members that the live class made for values of no member of its own (a flag's
    // combination, `Perm.R | Perm.X`, named `R|X`, which the class keeps once made) stay: the
    // program may hold them, and the class hands out the one it keeps for that value (under the
    // name it was made with). A member that a save takes out had a name of its own, and goes.
    for (auto item : items_of(cls.attr("_value2member_map_"))) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        if (!is_member_of(pair[1], cls) || pyutil::dict_entry(by_value, pair[0])) continue;
        py::object name = pair[1].attr("_name_");
        if (!name.is_none() &&
            (!PyUnicode_Check(name.ptr()) || py::cast<bool>(name.attr("isidentifier")())))
            continue;
        by_value[pair[0]] = pair[1];
    }
    refill(cls.attr("_member_names_"), names);
    refill(member_map(cls), members);
    refill(cls.attr("_value2member_map_"), by_value);
    refill(py::getattr(cls, "_unhashable_values_", py::none()), unhashable);
}

// A member's role under `name` in the enum class `cls`: its own member, an alias of another, or
// neither.
enum class Role { none, member, alias };

Role role_of(py::handle value, py::handle cls, const std::string& name,
             py::handle live_cls = py::handle()) {
    if (!is_member_of(value, cls) && !(live_cls && is_member_of(value, live_cls)))
        return Role::none;
    return py::str(value.attr("_name_")).equal(py::str(name)) ? Role::member : Role::alias;
}

// Whether the two classes list their members, and their member maps their names (aliases
// among them), in the same order.
bool same_order(py::handle cls, py::handle new_cls) {
    auto names = [](py::handle of) {
        std::vector<std::string> listed;
        for (py::handle name : of.attr("_member_names_")) listed.push_back(py::str(name));
        listed.emplace_back();
        for (auto item : py::reinterpret_borrow<py::dict>(member_map(of)))
            listed.push_back(py::str(item.first));
        return listed;
    };
    return names(cls) == names(new_cls);
}

}  // namespace

Actions EnumClass::compare(const NodePtr& new_obj) {
    auto fresh = std::dynamic_pointer_cast<EnumClass>(new_obj);
    if (fresh) refuse_role_changes(*fresh);
    Actions actions = Class::compare(new_obj);
    if (!fresh) return actions;
    const ActionKind& added = reference_kind().action("Add");
    const ActionKind& removed = reference_kind().action("Delete");
    Actions out;
    for (ActionPtr& action : actions) {
        const bool adds = action->kind().derives_from(added);
        Container* holder = adds ? static_cast<Container*>(fresh.get()) : this;
        NodePtr alias = action->obj;
        if ((!adds && !action->kind().derives_from(removed)) || !alias ||
            alias->parent().get() != holder || !is_member_of(alias->py_obj, holder->py_obj)) {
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
    // A member's step makes the class's tables as the new class's; with none, members that only
    // changed places (`RUN` moved below `DONE`) still take the new source's order.
    const bool steps = std::any_of(out.begin(), out.end(), [](const ActionPtr& action) {
        return action->obj && action->obj->kind().derives_from(enum_attr_kind());
    });
    if (!steps && !same_order(py_obj, fresh->py_obj))
        out.push_back(kind().action("UpdateOrder").create(self_node(), new_obj));
    // Whether the save changes the class's own member of that name.
    auto changes_own = [&](const char* name) {
        return std::any_of(out.begin(), out.end(), [&](const ActionPtr& a) {
            auto* member = a->obj ? dynamic_cast<const Object*>(a->obj.get()) : nullptr;
            ContainerPtr holder = member ? member->parent() : nullptr;
            return holder && (holder.get() == this || holder.get() == fresh.get()) &&
                   member->name == name;
        });
    };
    // The class's own `__init__` (`self.mass = mass`) made what the members hold besides their
    // values as the class was made: an edited one gives the members that keep their values
    // what it now makes of them, as a fresh run does.
    if (changes_own("__init__")) {
        size_t at = 0;
        for (const auto& [name, old_child] : children) {
            NodePtr new_child = fresh->children.find(name, at++);
            if (!new_child || role_of(old_child->py_obj, py_obj, name) != Role::member ||
                role_of(new_child->py_obj, fresh->py_obj, name) != Role::member ||
                std::any_of(out.begin(), out.end(),
                            [&](const ActionPtr& a) { return a->obj == old_child; }))
                continue;
            out.push_back(enum_attr_kind().action("Update").create(old_child, new_child));
        }
    }
    // The values that `auto()` gives the members of an enum derived from this one came from
    // this class's `_generate_next_value_` as the subclass was made: those of other modules are
    // made again with the new one.
    if (changes_own("_generate_next_value_"))
        for (ActionPtr& update : subclass_module_updates(
                 *this, [](py::handle sub) { return py::len(member_map(sub)) > 0; }))
            out.push_back(std::move(update));
    return out;
}

bool EnumClass::should_ignore(py::handle key, py::handle value) const {
    if (is_member_of(value, py_obj) && PyUnicode_Check(key.ptr()) &&
        symbol_child_names(symbol()).empty() && pyutil::dict_entry(member_map(py_obj), key))
        return false;
    return Class::should_ignore(key, value);
}

void EnumClass::refuse_role_changes(const EnumClass& fresh) const {
    size_t at = 0;
    for (const auto& [name, old_child] : children) {
        NodePtr new_child = fresh.children.find(name, at++);
        if (!new_child) continue;
        Role was = role_of(old_child->py_obj, py_obj, name);
        Role now = role_of(new_child->py_obj, fresh.py_obj, name);
        if (was == Role::member && now == Role::alias)
            refuse("Enum member became an alias", *old_child);
        if (was == Role::alias && now == Role::member)
            refuse("Enum alias became a member", *old_child);
    }
}

bool EnumClass::binds_member(const std::string& name, py::handle value) {
    if (!is_member_of(value, py_obj)) return false;
    py::str key(name);
    bind_in_type(py_obj, key, value);
    pyutil::require(PyDict_SetItem(member_map(py_obj).ptr(), key.ptr(), value.ptr()));
    return true;
}

void EnumClass::set_child_value(Object& child) {
    child.reclass_instance(*this);
    if (!binds_member(child.name, child.py_obj)) Class::set_child_value(child);
}

void EnumClass::restore_child_value(const Object& child, py::handle value) {
    if (!binds_member(child.name, value)) Class::restore_child_value(child, value);
}

py::object EnumClass::public_view() const {
    return to_public(public_api::view_class("Enum"));
}

bool EnumAttr::same_value(const BaseObject& other) const {
    return same_member_value(value_of(py_obj), value_of(other.py_obj));
}

Actions EnumAttr::compare(const NodePtr& new_obj) {
    NodePtr fresh = required_node(new_obj, "new_obj");
    if (!fresh->kind().derives_from(enum_attr_kind())) refuse_changed_kind(*this, *fresh);
    Actions actions = Object::compare(new_obj);
    // A member that is a class (`@enum.member class Add:`) is another class at each run of the
    // text: while its statement is unchanged, the live one stays, with what the program set
    // on it and the references the program holds to it.
    if (!actions.empty() && PyType_Check(value_of(py_obj).ptr()) &&
        PyType_Check(value_of(fresh->py_obj).ptr()) &&
        kept_by_its_statements(*this, *as_object(fresh)))
        return {};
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
    py::handle cls = py::type::handle_of(member);
    saved_ = MemberTables::of(cls);
    py::object own = member_attributes(member);
    saved_attributes_ = own ? own.attr("copy")() : py::object();
    member.attr("_value_") = live_value_of(new_obj->py_obj, *new_obj, *obj);
    take_made_attributes(member, new_obj->py_obj);
    follow_new_class(cls, py::type::handle_of(new_obj->py_obj));
}

void EnumAttrUpdate::rollback() {
    py::object member = obj->py_obj;
    if (py::object own = member_attributes(member); own && saved_attributes_) {
        own.attr("clear")();
        own.attr("update")(saved_attributes_);
    }
    member.attr("_value_") = saved_value;
    if (saved_) saved_->restore(py::type::handle_of(member));
}

MemberTables MemberTables::of(py::handle cls) {
    auto copy = [](py::object container) {
        return container.is_none() ? container : container.attr("copy")();
    };
    py::dict bound;
    for (auto name : py::reinterpret_borrow<py::dict>(member_map(cls)))
        if (py::object value = own_attribute(cls, name.first)) bound[name.first] = value;
    return {copy(cls.attr("_member_names_")), copy(member_map(cls)),
            copy(cls.attr("_value2member_map_")),
            copy(py::getattr(cls, "_unhashable_values_", py::none())), bound};
}

void MemberTables::restore(py::handle cls) const {
    refill(cls.attr("_member_names_"), names);
    refill(member_map(cls), members);
    refill(cls.attr("_value2member_map_"), by_value);
    refill(py::getattr(cls, "_unhashable_values_", py::none()), unhashable);
    for (auto item : py::reinterpret_borrow<py::dict>(bound))
        if (!own_attribute(cls, item.first).is(item.second))
            bind_in_type(cls, item.first, item.second);
}

void EnumOrderUpdate::execute(py::list actions) {
    record(actions);
    saved_ = MemberTables::of(obj->py_obj);
    follow_new_class(obj->py_obj, new_obj->py_obj);
}

void EnumOrderUpdate::rollback() {
    if (saved_) saved_->restore(obj->py_obj);
}

void EnumAttrAdd::execute(py::list actions) {
    record(actions);
    Object& child = as_object(*obj);
    py::handle cls = parent->py_obj;
    py::object fresh = child.py_obj;  // the new class's member
    py::handle new_cls = py::type::handle_of(fresh);
    remember_slot(child);
    saved_ = MemberTables::of(cls);
    py::str name(child.name);
    if (role_of(fresh, new_cls, child.name, cls) == Role::alias) {
        // An alias names the live member of its member's name (added before it, where the save
        // added that one too).
        py::object target = live_member(cls, fresh.attr("_name_"));
        if (!target) refuse("Enum alias of a missing member", child);
        py::setattr(cls, name, target);
        child.py_obj = target;
    } else {
        // As the class's creation makes a member: the body's value bound under the name, then
        // made a member by enum's own step, which takes a member that has the value already
        // for the new one's alias. The tables are set aside meanwhile: a live member may hold
        // the value only until its own update (`AMBER = auto()` inserted before GREEN takes
        // GREEN's old value), and follow_new_class makes the aliases of the new source.
        for (const py::object& table : {member_map(cls), py::object(cls.attr("_value2member_map_")),
                                        py::getattr(cls, "_unhashable_values_", py::none())})
            if (!table.is_none()) table.attr("clear")();
        py::object proto = pyutil::import_module("enum").attr("_proto_member")(
            live_value_of(fresh, child, *parent));
        py::setattr(cls, name, proto);
        proto.attr("__set_name__")(cls, name);
        py::object made = pyutil::dict_entry(member_map(cls), name);
        saved_->restore(cls);
        if (!made) throw std::runtime_error("Internal error: enum made no member");
        child.py_obj = made;
    }
    follow_new_class(cls, new_cls);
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
    member_map(cls).attr("pop")(name, py::none());
    // An alias leaves the member's own entries alone.
    if (!py::str(member.attr("_name_")).equal(name)) {
        parent->remove_child_value(child);
        return;
    }
    py::object value = value_of(member);
    py::object lookup = lookup_of(member);
    if (hashable(value)) {
        if (pyutil::dict_entry(lookup, value).is(member))
            pyutil::require(PyDict_DelItem(lookup.ptr(), value.ptr()));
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
    static Kind& k = []() -> Kind& {
        Kind& e = declare_kind<EnumClass>(
            class_kind(), "Enum",
            {.weight = 40, .matches = &is_enum_class, .container_class = &enum_containers});
        declare_action<EnumOrderUpdate>(e, "UpdateOrder",
                                        {.name = "UpdateOrder", .base = &e.action("Update")});
        return e;
    }();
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
