// Functions of a module that the program has put another value in place of: a mock's patch
// (`mock.patch.object(svc, "fetch")`, also with `autospec=True`), a replacement bound by the
// program (`svc.fetch = stub`). The module's name holds the program's value, while the function
// that the file's `def` made lives on elsewhere: in the patcher, which binds it back when the
// patch ends, or in a variable of the program (`real = svc.fetch` before the patch). A save that
// edits that definition gives that function its new code in place, as it would were it under
// its name, and the name keeps the program's value: the patch stays in force, and what it binds
// back when it ends runs the saved code, as after a fresh run.
#pragma once

#include <optional>

#include "tolcore/objects/base/node.hpp"

namespace tolcore::objects {

// The comparison of `old_child`, a child of the live module `module`, with `new_child`, the new
// tree's child of the same name, when `new_child` is a plain function that the file's `def`
// of that name made and `old_child` holds another value than the function the live module's
// `def` made, that function being found (one function over the module's namespace, of that
// qualified name and file): that function's own comparison with `new_child`. Nothing when the
// pair is none such, or when that comparison would rebind the name (a decorator added).
std::optional<Actions> shadowed_function_actions(Container& module, const NodePtr& old_child,
                                                 const NodePtr& new_child);

}  // namespace tolcore::objects
