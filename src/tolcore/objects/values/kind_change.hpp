// What a value kind does with a new version of another kind under the same name (a list that
// became a tuple, a lambda that became a def, a dict that became a number): the pair is handled
// as the tree comparison handles a name that changed between imported and defined, so a kind
// change has one outcome whatever the kinds: the live node's deletion, then the new node's
// addition into the live container. Where the live kind refuses deletion ("Function deleted"),
// that reload failure stands.
#pragma once

#include "tolcore/objects/base/node.hpp"

namespace tolcore::objects {

Actions replace_actions(Object& live, const NodePtr& new_obj);

}  // namespace tolcore::objects
