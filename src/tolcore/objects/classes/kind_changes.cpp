/*
 * Decides whether two versions of a class member can be compared, and raises the reload failure
 * for a pair that cannot. Both kinds are reduced to a coarse family, and equal families are what
 * makes them comparable.
 */
#include "tolcore/objects/classes/kind_changes.hpp"

#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/classes/class_kind.hpp"
#include "tolcore/objects/classes/enum_kind.hpp"
#include "tolcore/objects/classes/method.hpp"
#include "tolcore/objects/classes/method_wrappers.hpp"
#include "tolcore/objects/classes/property.hpp"
#include "tolcore/utils/anonymizer.hpp"

namespace tolcore::objects {

namespace {

// The families of member kinds whose comparisons understand each other.
enum class Family { class_, property, enum_member, lambda, method, value };

// The order of the tests matters: a lambda kind also derives from the method kind, so it must be
// tested first. Otherwise a lambda turned into a def would give method on both sides and pass as
// comparable.
Family family_of(const Kind& kind) {
    if (kind.derives_from(class_kind())) return Family::class_;
    if (kind.derives_from(property_kind())) return Family::property;
    if (kind.derives_from(enum_attr_kind())) return Family::enum_member;
    if (kind.derives_from(lambda_method_kind())) return Family::lambda;
    if (kind.derives_from(method_kind())) return Family::method;
    // The value kinds (variables, aliases, collections) compare with each other.
    return Family::value;
}

}  // namespace

bool comparable_members(const BaseObject& old, const BaseObject& fresh) {
    return family_of(old.kind()) == family_of(fresh.kind());
}

// The dictionary carries the anonymised name, while the plain full name is passed separately as
// the second argument.
void refuse_changed_kind(const BaseObject& old, const BaseObject& fresh) {
    py::dict info;
    info["reason"] = "Changed kind";
    info["object"] = utils::anonymize_dotted(py::str(old.fullname()));
    info["old"] = py::str(old.type_name());
    info["new"] = py::str(fresh.type_name());
    raise_reload_failure(info, py::str(old.fullname()));
}

}  // namespace tolcore::objects
