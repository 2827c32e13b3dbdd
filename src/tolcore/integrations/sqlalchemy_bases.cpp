#include "tolcore/integrations/sqlalchemy_bases.hpp"

#include "tolcore/compat.hpp"
#include "tolcore/integrations/held_members.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::integrations {

namespace objects = tolcore::objects;

namespace {

// A class whose own namespace holds a registry of SQLAlchemy's ORM: the base that
// declarative_base() made (its models hold the registry through it, not in their own).
struct DeclarativeBase {
    static constexpr const char* kind_name = "DeclarativeBase";
    static constexpr const char* class_name = "DeclarativeBaseObject";
    static constexpr const char* held_as = "Declarative base";
    static constexpr HeldIn held_in = HeldIn::modules;
    static bool matches(objects::Kind&, py::handle, py::handle value, objects::Container*) {
        if (!PyType_Check(value.ptr()) || !pyutil::loaded_module("sqlalchemy.orm")) return false;
        PyObject* own = compat::type_dict(value);
        py::object registry = pyutil::dict_entry(own, py::str("_sa_registry"));
        return registry && instance_of_loaded(registry, "sqlalchemy.orm.decl_api", "registry");
    }
};

}  // namespace

void bind_declarative_base_kind(py::module_& m) {
    HeldKind<DeclarativeBase>::bind(m);
}

py::object declarative_base_class() {
    return HeldKind<DeclarativeBase>::python_class();
}

}  // namespace tolcore::integrations
