/*
 * Recognises the fields of Django models by the type of the descriptor found on the class, and
 * passes that test as a traits struct to `HeldKind`, through which both public functions go.
 * Django's types are given as module and class names in text, so building this needs nothing of
 * Django.
 */
#include "tolcore/integrations/django_fields.hpp"

#include <array>
#include <utility>

#include "tolcore/integrations/held_members.hpp"

namespace tolcore::integrations {

namespace {

// The descriptors Django puts on a model class for its fields (their subclasses included: a
// one-to-one or many-to-many relation's).
constexpr std::array<std::pair<const char*, const char*>, 4> kDescriptors{{
    {"django.db.models.query_utils", "DeferredAttribute"},
    {"django.db.models.fields.related_descriptors", "ForwardManyToOneDescriptor"},
    {"django.db.models.fields.related_descriptors", "ReverseManyToOneDescriptor"},
    {"django.db.models.fields.related_descriptors", "ReverseOneToOneDescriptor"},
}};

struct ModelField {
    static constexpr const char* kind_name = "ModelField";
    static constexpr const char* class_name = "ModelFieldObject";
    static constexpr const char* held_as = "Model field";
    static constexpr HeldIn held_in = HeldIn::classes;
    // Only the value's type decides; the member's name and its container play no part.
    static bool matches(objects::Kind&, py::handle, py::handle value, objects::Container*) {
        // The first hit settles it: a many-to-many descriptor passes the first two entries and
        // matches the third, whose subclass it is.
        for (const auto& [module_name, type_name] : kDescriptors)
            if (instance_of_loaded(value, module_name, type_name)) return true;
        return false;
    }
};

}  // namespace

void bind_model_field_kind(py::module_& m) {
    HeldKind<ModelField>::bind(m);
}

py::object model_field_class() {
    return HeldKind<ModelField>::python_class();
}

}  // namespace tolcore::integrations
