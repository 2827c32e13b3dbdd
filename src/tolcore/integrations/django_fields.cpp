#include "tolcore/integrations/django_fields.hpp"

#include <array>
#include <utility>

#include "tolcore/integrations/held_members.hpp"
#include "tolcore/objects/base/kind_bindings.hpp"
#include "tolcore/objects/classes/class_kind.hpp"
#include "tolcore/objects/values/values.hpp"
#include "tolcore/pyutil/dicts.hpp"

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
    PyObject* modules = PySys_GetObject("modules");  // borrowed
    if (!modules) return false;
    for (const auto& [module_name, class_name] : kDescriptors) {
        py::object module = pyutil::dict_entry(modules, py::str(module_name));
        if (!module) return false;  // not loaded: nor are the later ones
        py::object type = py::getattr(module, class_name, py::none());
        if (PyType_Check(type.ptr()) &&
            PyObject_TypeCheck(value.ptr(), reinterpret_cast<PyTypeObject*>(type.ptr())))
            return true;
    }
    return false;
}

objects::Kind& model_field_kind() {
    static objects::Kind& k = objects::declare_kind<ModelFieldObject>(
        objects::high_priority_object_kind(), "ModelField",
        {.matches = &is_field_descriptor,
         .container_class = [](objects::Kind&) -> std::vector<objects::Kind*> {
             return {&objects::class_kind()};
         }});
    return k;
}

}  // namespace

void bind_model_field_kind(py::module_& m) {
    // pybind11 registers a class once per process: a later body binds the made class.
    static PyObject* made = nullptr;
    if (made) {
        m.attr("ModelFieldObject") = py::handle(made);
        return;
    }
    objects::values_module();
    auto cls = objects::bind_kind<ModelFieldObject, objects::HighPriorityObject>(
        m, model_field_kind(), "ModelFieldObject");
    objects::bind_node_constructor(cls, model_field_kind(), objects::NodeFields::plain);
    made = cls.ptr();
}

py::object model_field_class() {
    return objects::class_of(&model_field_kind());
}

}  // namespace tolcore::integrations
