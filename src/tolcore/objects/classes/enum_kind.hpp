// The enumeration kinds: `Enum` for a class derived from enum.Enum (a class node that also
// accepts an enumeration bound under a second name) and `EnumAttr` for one of its members.
//
// A member whose value changed keeps its identity: it receives the new value as its `_value_`,
// and the class's value lookup follows (Color(new) finds the member, Color(old) no longer does),
// so every reference the program holds sees the new value. A member added to the source becomes
// a member of the live class, made as the class's creation makes its members (an alias when an
// earlier member has its value), in the new source's order; a member removed leaves the class's
// tables and attributes, while references the program holds keep the object. What cannot change
// in place is refused with a reason: a new value for a member that is itself a value of a data
// type (an IntEnum member is an int) or a flag (the class keeps masks of its flags' values), a
// member added to or removed from a flag class, and a member added to a class whose own `__new__`
// makes its members (its arguments are not kept). An alias added or removed is a member added or
// removed, by the same steps.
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

// EnumAttr.Update: the new value into the live member and the class's value lookup.
class EnumAttrUpdate : public ObjectUpdate {
public:
    using ObjectUpdate::ObjectUpdate;
    py::object saved_value;  // the live member's value at construction
    void post_init() override;
    void execute(py::list actions) override;
    void rollback() override;

private:
    // The value written, and the lookup entries as they were before: under the old value and
    // under the new one (null: absent, or the value is not hashable).
    py::object new_value_, old_entry_, new_entry_;
};

// The class's member tables as they were before an Add or a Delete, put back on rollback into the
// same containers (the class's methods hold them).
struct MemberTables {
    py::object names, members, by_value, unhashable;
    static MemberTables of(py::handle cls);
    void restore(py::handle cls) const;
};

// EnumAttr.Add: the new member made in the live class, from the new member's value.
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
