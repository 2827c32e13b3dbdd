#include "tolcore/integrations/sqlalchemy_attributes.hpp"

#include "tolcore/integrations/held_members.hpp"
#include "tolcore/objects/base/kind_bindings.hpp"
#include "tolcore/objects/classes/class_kind.hpp"
#include "tolcore/objects/values/high_priority.hpp"
#include "tolcore/objects/values/values.hpp"
#include "tolcore/pyutil/dicts.hpp"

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
    PyObject* modules = PySys_GetObject("modules");  // borrowed
    if (!modules) return false;
    py::object attributes = pyutil::dict_entry(modules, py::str("sqlalchemy.orm.attributes"));
    if (!attributes) return false;
    py::object type = py::getattr(attributes, "QueryableAttribute", py::none());
    if (!PyType_Check(type.ptr())) return false;
    return PyObject_TypeCheck(value.ptr(), reinterpret_cast<PyTypeObject*>(type.ptr()));
}

objects::Kind& mapped_attribute_kind() {
    static objects::Kind& k = objects::declare_kind<MappedAttributeObject>(
        objects::high_priority_object_kind(), "MappedAttribute",
        {.matches = &is_mapped_attribute,
         .container_class = [](objects::Kind&) -> std::vector<objects::Kind*> {
             return {&objects::class_kind()};
         }});
    return k;
}

}  // namespace

void bind_mapped_attribute_kind(py::module_& m) {
    // pybind11 registers a class once per process: a later body binds the made class.
    static PyObject* made = nullptr;
    if (made) {
        m.attr("MappedAttributeObject") = py::handle(made);
        return;
    }
    objects::values_module();
    auto cls = objects::bind_kind<MappedAttributeObject, objects::HighPriorityObject>(
        m, mapped_attribute_kind(), "MappedAttributeObject");
    objects::bind_node_constructor(cls, mapped_attribute_kind(), objects::NodeFields::plain);
    made = cls.ptr();
}

py::object mapped_attribute_class() {
    return objects::class_of(&mapped_attribute_kind());
}

}  // namespace tolcore::integrations
