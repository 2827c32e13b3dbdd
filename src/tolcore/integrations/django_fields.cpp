#include "tolcore/integrations/django_fields.hpp"

#include <array>
#include <utility>

#include "tolcore/integrations/held_members.hpp"

namespace tolcore::integrations {

namespace {

class ModelFieldObject : public HeldMemberObject {
public:
    using HeldMemberObject::HeldMemberObject;

protected:
    const char* held_as() const override { return "Model field"; }
};

// The descriptors Django puts on a model class for its fields (their subclasses included: a
// one-to-one or many-to-many relation's).
constexpr std::array<std::pair<const char*, const char*>, 4> kDescriptors{{
    {"django.db.models.query_utils", "DeferredAttribute"},
    {"django.db.models.fields.related_descriptors", "ForwardManyToOneDescriptor"},
    {"django.db.models.fields.related_descriptors", "ReverseManyToOneDescriptor"},
    {"django.db.models.fields.related_descriptors", "ReverseOneToOneDescriptor"},
}};

bool is_field_descriptor(objects::Kind&, py::handle, py::handle value, objects::Container*) {
    for (const auto& [module_name, class_name] : kDescriptors)
        if (instance_of_loaded(value, module_name, class_name)) return true;
    return false;
}

objects::Kind& model_field_kind() {
    return held_member_kind<ModelFieldObject>("ModelField", &is_field_descriptor);
}

}  // namespace

void bind_model_field_kind(py::module_& m) {
    bind_held_member_kind<ModelFieldObject>(m, model_field_kind(), "ModelFieldObject");
}

py::object model_field_class() {
    return objects::class_of(&model_field_kind());
}

}  // namespace tolcore::integrations
