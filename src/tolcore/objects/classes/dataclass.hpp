// The dataclass kind: a class that carries a dataclass field table (its own or a base's). It is a
// class node whose children also hold the generated `__init__` and `__repr__` (as WrapperDescriptor
// nodes) when its body does not define them, and whose comparison also compares the dataclass
// metadata: when the fields, the annotations or the decorator's options changed, UpdateAttrs gives
// the live class the metadata and the other generated methods (comparison, ordering, hashing,
// frozen attribute guards, __match_args__) that the class statement makes when it runs again for
// the live module, for the attributes the class itself holds. When those change, or the class
// gains or loses a `__post_init__`, it asks for the updates of the other modules that define
// live dataclasses derived from it, whose class statements made their fields and constructors
// from their bases'. A generated method that the live body defined itself and the new body
// leaves to the machinery (`__eq__` taken out) is not deleted: UpdateAttrs binds the generated
// one, as the new class has it. A dataclass whose slots changed cannot change in place: its
// instances' layout is fixed.
#pragma once

#include <string>
#include <vector>

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/classes/class_kind.hpp"

namespace tolcore::objects {

class DataClass : public Class {
public:
    using Class::Class;
    void process() override;
    Actions compare(const NodePtr& new_obj) override;
    py::object public_view() const override;
};

// "__dataclass_fields__", "__annotations__", "__dataclass_params__": what the comparison reads.
const std::vector<std::string>& dataclass_attributes();

// DataClass.UpdateAttrs.
class UpdateAttrs : public ObjectUpdate {
public:
    using ObjectUpdate::ObjectUpdate;
    // The live class's own values of the attributes UpdateAttrs replaces, at construction; an
    // attribute the class did not hold itself is absent.
    py::dict saved_dataclass_attributes;
    void post_init() override;
    void execute(py::list actions) override;
    void rollback() override;

private:
    std::vector<std::string> names_;  // the attributes replaced, in order
};

Kind& dataclass_kind();

}  // namespace tolcore::objects
