/*
 * Only builds the action list for a name whose value changes kind; the caller receives it
 * unexecuted.
 */
#include "tolcore/objects/values/kind_change.hpp"

#include "tolcore/objects/base/container.hpp"

namespace tolcore::objects {

Actions replace_actions(Object& live, const NodePtr& new_obj) {
    // Empty for an Import, so the result then holds only the additions.
    Actions actions = live.delete_actions();
    ContainerPtr parent = require_parent(live, "replacing a value of another kind");
    Actions added = as_object(new_obj)->add_actions(parent);
    actions.insert(actions.end(), added.begin(), added.end());
    return actions;
}

}  // namespace tolcore::objects
