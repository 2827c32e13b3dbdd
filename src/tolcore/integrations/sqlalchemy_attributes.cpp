#include "tolcore/integrations/sqlalchemy_attributes.hpp"

#include "tolcore/integrations/held_members.hpp"

namespace tolcore::integrations {

namespace objects = tolcore::objects;

namespace {

class MappedAttributeObject : public HeldMemberObject {
public:
    using HeldMemberObject::HeldMemberObject;

protected:
    const char* held_as() const override { return "Mapped attribute"; }
};

// An attribute of a mapping, when the program has loaded SQLAlchemy's ORM.
bool is_mapped_attribute(objects::Kind&, py::handle, py::handle value, objects::Container*) {
    return instance_of_loaded(value, "sqlalchemy.orm.attributes", "QueryableAttribute");
}

objects::Kind& mapped_attribute_kind() {
    return held_member_kind<MappedAttributeObject>("MappedAttribute", &is_mapped_attribute);
}

}  // namespace

void bind_mapped_attribute_kind(py::module_& m) {
    bind_held_member_kind<MappedAttributeObject>(m, mapped_attribute_kind(),
                                                 "MappedAttributeObject");
}

py::object mapped_attribute_class() {
    return objects::class_of(&mapped_attribute_kind());
}

}  // namespace tolcore::integrations
