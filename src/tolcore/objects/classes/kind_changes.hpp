// Changes of a class member's kind. A member whose new version is of another family of kinds
// (a method that became a variable or a property, a lambda that became a def, a nested class
// that became a number) cannot be brought up to date in place: the reload is refused with a
// reason instead of comparing what cannot be compared.
#pragma once

#include "tolcore/objects/base/node.hpp"

namespace tolcore::objects {

// Whether the live member `old` and the member of the same name in the new version of its class
// are of kinds that compare with each other.
bool comparable_members(const BaseObject& old, const BaseObject& fresh);

// Raises ReloadFailure {"reason": "Changed kind", "object": the anonymised full name, "old" and
// "new": the two kinds' type names}.
[[noreturn]] void refuse_changed_kind(const BaseObject& old, const BaseObject& fresh);

}  // namespace tolcore::objects
