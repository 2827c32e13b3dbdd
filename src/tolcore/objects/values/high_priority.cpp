/*
 * Declares one abstract kind under object_kind(), on first use.
 */
#include "tolcore/objects/values/high_priority.hpp"

namespace tolcore::objects {

Kind& high_priority_object_kind() {
    // Static, so that repeated calls do not declare the kind twice.
    static Kind& k = declare_kind<HighPriorityObject>(object_kind(), "Object",
                                                      {.declared_abstract = true, .weight = 100});
    return k;
}

}  // namespace tolcore::objects
