/*
 * Describes SQLAlchemy's mapped attributes to the `HeldKind` template as a struct of compile-time
 * traits, and exports the binding and the Python class of that one instantiation.
 */
#include "tolcore/integrations/sqlalchemy_attributes.hpp"

#include "tolcore/integrations/held_members.hpp"

namespace tolcore::integrations {

namespace objects = tolcore::objects;

namespace {

// An attribute of a mapping, when the program has loaded SQLAlchemy's ORM.
struct MappedAttribute {
    static constexpr const char* kind_name = "MappedAttribute";
    static constexpr const char* class_name = "MappedAttributeObject";
    static constexpr const char* held_as = "Mapped attribute";
    static constexpr HeldIn held_in = HeldIn::classes;
    static bool matches(objects::Kind&, py::handle, py::handle value, objects::Container*) {
        // The value alone decides, whatever its name or container; the class is given by strings,
        // so this code needs no SQLAlchemy import.
        return instance_of_loaded(value, "sqlalchemy.orm.attributes", "QueryableAttribute");
    }
};

}  // namespace

void bind_mapped_attribute_kind(py::module_& m) {
    HeldKind<MappedAttribute>::bind(m);
}

py::object mapped_attribute_class() {
    // Has to name the same traits struct as the binding: another argument would be a separate
    // `HeldKind` type.
    return HeldKind<MappedAttribute>::python_class();
}

}  // namespace tolcore::integrations
