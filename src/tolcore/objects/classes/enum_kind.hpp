// The enumeration kinds: `Enum` for a class derived from enum.Enum (a class node that also
// accepts an enumeration bound under a second name) and `EnumAttr` for one of its members.
//
// A member whose value changed keeps its identity: it receives the new value as its `_value_`,
// and the class's value lookup follows (Color(new) finds the member, Color(old) no longer does),
// so every reference the program holds sees the new value. What cannot change in place is
// refused with a reason: a member added or removed (the class's member tables are fixed when it
// is made), and a new value for a member that is itself a value of a data type (an IntEnum
// member is an int) or a flag (the class keeps masks of its flags' values).
#pragma once

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/classes/class_kind.hpp"

namespace tolcore::objects {

class EnumClass : public Class {
public:
    using Class::Class;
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

Kind& enum_kind();
Kind& enum_attr_kind();

}  // namespace tolcore::objects
