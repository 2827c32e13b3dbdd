// The enumeration kinds: `Enum` for a class derived from enum.Enum (a class node that also
// accepts an enumeration bound under a second name) and `EnumAttr` for one of its members.
//
// A member whose name stays keeps its identity: it receives the new value as its `_value_`, so
// every reference the program holds sees the new value. A member added to the source becomes a
// member of the live class, made as the class's creation makes its members; an alias added
// names the live member. After each step the class's tables (its members' order, its member
// map with the aliases, its lookup by value) are made as the new class's, with the live members
// in place of the new ones, so a value that passes from one member to another (`AMBER = auto()`
// inserted before GREEN, two values swapped, RED renamed) finds the member that has it in the
// new source, as in a fresh run; members that only changed places take the new order. A member
// whose value is a function (`ADD = member(lambda a, b: a + b)`) is unchanged while the function
// does the same, and one that changed takes the new function over the live module's names. A
// member removed leaves the class's tables and attributes, while references the program holds
// keep the object. What cannot change in place is refused with a reason: a new value for a member
// that is itself a value of a data type (an IntEnum member is an int) or a flag (the class keeps
// masks of its flags' values), a member added to or removed from a flag class, a member added to a
// class whose own `__new__` makes its members (its arguments are not kept), and a name that passes
// between member and alias. An edit of the class's own `__init__` gives the members that keep
// their values what the new one makes of them (their other attributes). An enum whose
// `_generate_next_value_` a save changes asks for the updates of the other modules that define live
// enums derived from it, whose `auto()` members took their values from it.
#pragma once

#include <optional>

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/classes/class_kind.hpp"

namespace tolcore::objects {

class EnumClass : public Class {
public:
    using Class::Class;
    // The class's comparison, with an alias that the save added or removed (`CRIMSON = 1`
    // beside `RED = 1`, which the tree holds as a reference to the member) made or dropped as a
    // member of the class, so that the class's tables list it as a fresh run does.
    Actions compare(const NodePtr& new_obj) override;
    py::object public_view() const override;
    // The members of an enumeration that a call made (`Color = Enum("Color", "RED GREEN")`,
    // as generated code does) are its children although no class body names them, so that
    // the members a save adds or removes there are added or removed as a body's are.
    bool should_ignore(py::handle key, py::handle value) const override;
    // A member bound under a name (an alias that now names another member, or its member
    // again, and back on rollback) is bound with type's own binding, which the class's
    // `__setattr__` refuses for a name of the member map, and the member map follows in place.
    // Other values as in a class.
    void set_child_value(Object& child) override;
    void restore_child_value(const Object& child, py::handle value) override;

private:
    bool binds_member(const std::string& name, py::handle value);
    // Refuses a name that was a member and is an alias in the new version, or the reverse: the
    // member's identity cannot pass to another name in place.
    void refuse_role_changes(const EnumClass& fresh) const;
};

class EnumAttr : public Object {
public:
    using Object::Object;
    // Whether the two members' values are equal; an error of the comparison propagates.
    bool same_value(const BaseObject& other) const override;
    Actions compare(const NodePtr& new_obj) override;
    Actions add_actions(const ContainerPtr& parent) override;
    Actions delete_actions() override;
    py::object public_view() const override;
};

// The class's member tables as they were before a member's Update, Add or Delete, put back on
// rollback into the same containers (the class's methods hold them).
struct MemberTables {
    py::object names, members, by_value, unhashable;
    py::object bound;  // the class's attributes of the names of its member map
    static MemberTables of(py::handle cls);
    void restore(py::handle cls) const;
};

// EnumAttr.Update: the new value into the live member, with the attributes the class's creation
// set on the new member from it (an `__init__` of the class), and the class's tables made as the
// new class's.
class EnumAttrUpdate : public ObjectUpdate {
public:
    using ObjectUpdate::ObjectUpdate;
    py::object saved_value;  // the live member's value at construction
    void post_init() override;
    void execute(py::list actions) override;
    void rollback() override;

private:
    std::optional<MemberTables> saved_;
    py::object saved_attributes_;  // a copy of the live member's own attributes, at execution
};

// Enum.UpdateOrder: the class's tables made as the new class's when its members only changed
// places (no member's own step does it).
class EnumOrderUpdate : public ObjectUpdate {
public:
    using ObjectUpdate::ObjectUpdate;
    void execute(py::list actions) override;
    void rollback() override;

private:
    std::optional<MemberTables> saved_;
};

// EnumAttr.Add: the new member made in the live class from the new member's value (an alias
// bound to the live member it names), and the class's tables made as the new class's.
class EnumAttrAdd : public ObjectAdd {
public:
    using ObjectAdd::ObjectAdd;
    void execute(py::list actions) override;
    void rollback() override;

private:
    std::optional<MemberTables> saved_;
};

// EnumAttr.Delete: the member out of the live class's tables, then its attribute.
class EnumAttrDelete : public ObjectDelete {
public:
    using ObjectDelete::ObjectDelete;
    void execute(py::list actions) override;
    void rollback() override;

private:
    std::optional<MemberTables> saved_;
};

Kind& enum_kind();
Kind& enum_attr_kind();

}  // namespace tolcore::objects
