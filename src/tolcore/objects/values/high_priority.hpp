// The base of kinds that must win over every general kind (the framework integrations' kinds
// for library values such as data frames): weight 100, below only the alias, foreign-name and
// import kinds. Declared abstract, so it never stands for a value itself.
#pragma once

#include "tolcore/objects/base/node.hpp"

namespace tolcore::objects {

class HighPriorityObject : public Object {
public:
    using Object::Object;
};

Kind& high_priority_object_kind();

}  // namespace tolcore::objects
