#include "tolcore/integrations/sqlalchemy_bases.hpp"

#include "tolcore/compat.hpp"
#include "tolcore/integrations/held_members.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::integrations {

namespace objects = tolcore::objects;

namespace {

class DeclarativeBaseObject : public HeldMemberObject {
public:
    using HeldMemberObject::HeldMemberObject;

protected:
    const char* held_as() const override { return "Declarative base"; }
};

// A class whose own namespace holds a registry of SQLAlchemy's ORM: the base that
// declarative_base() made (its models hold the registry through it, not in their own).
bool is_declarative_base(objects::Kind&, py::handle, py::handle value, objects::Container*) {
    if (!PyType_Check(value.ptr()) || !pyutil::loaded_module("sqlalchemy.orm")) return false;
    PyObject* own = compat::type_dict(reinterpret_cast<PyTypeObject*>(value.ptr()));
    py::object registry = pyutil::dict_entry(own, py::str("_sa_registry"));
    return registry && instance_of_loaded(registry, "sqlalchemy.orm.decl_api", "registry");
}

objects::Kind& declarative_base_kind() {
    return held_member_kind<DeclarativeBaseObject>("DeclarativeBase", &is_declarative_base,
                                                   HeldIn::modules);
}

}  // namespace

void bind_declarative_base_kind(py::module_& m) {
    bind_held_member_kind<DeclarativeBaseObject>(m, declarative_base_kind(),
                                                 "DeclarativeBaseObject");
}

py::object declarative_base_class() {
    return objects::class_of(&declarative_base_kind());
}

}  // namespace tolcore::integrations
