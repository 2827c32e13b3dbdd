// Values that a reload leaves as the program made them: a module or class variable whose source
// did not change keeps its live value and identity, so a reload does not reset what the program
// did with it since (a counter it counted, a list it appended to, a registry it filled).
//
// The source did not change for a name when every top-level statement of its body (the module
// body, or the class body at the node's place) that binds or mentions the name is the same text
// in the same order in both versions, and each of them builds its value from literals and
// built-in names only (a statement that reads another name, calls a function of the module or
// runs a loop may compute something else now). Anything else follows the kinds' comparison.
//
// The statements are read from the syntax trees of the two versions' texts, parsed only when a
// kind asks, that is when a value differs, and kept for the texts last asked about.
#pragma once

#include "tolcore/objects/base/node.hpp"

namespace tolcore::objects {

// Whether `live` (a node directly in a module or class body of the live tree) keeps its value
// against `fresh`, the node of the same name in the new tree.
bool source_keeps_value(const Object& live, const Object& fresh);

}  // namespace tolcore::objects
