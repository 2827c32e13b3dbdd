// Functions of a module, and methods of its classes, that the program has put another value in
// place of: a mock's patch (`mock.patch.object(svc, "fetch")`, also with `autospec=True`, or
// `mock.patch.object(svc.Client, "hello", ...)`, a `PropertyMock` in a property's place), a
// replacement bound by the program (`svc.fetch = stub`). The name holds the program's value,
// while the function that the file's `def` made lives on elsewhere (a staticmethod's,
// classmethod's or property's, with its wrapper): in the patcher, which binds it back when the
// patch ends, or in a variable of the program (`real = svc.fetch` before the patch). A save that
// edits that definition gives that function its new code in place, as it would were it under
// its name, and the name keeps the program's value: the patch stays in force, and what it binds
// back when it ends runs the saved code, as after a fresh run.
#pragma once

#include <optional>

#include "tolcore/objects/base/node.hpp"

namespace tolcore::objects {

// The function that the file's `def` of `new_child`'s name made in the live program, where
// `old_child`, a child of `owner` (a live module or class), holds a value that the program put
// in its place (a mock, a function of another name or of a namespace of its own; not what a
// library made from the file's code, such as a dataclass's generated methods): `new_child`, the new
// tree's child of the same name, is a node of the kind `plain` (a module's function, a class's
// method: the definition is undecorated) whose function is named after that name, and that function
// is the one function over the namespace of `owner`'s module of the same qualified name and file.
// Of a definition under a wrapper of functools (`@functools.lru_cache`, a decorator's
// `functools.wraps` wrapper), whose function the new value records as `__wrapped__`, or under
// `@staticmethod`, `@classmethod` (its `__func__`) or `@property` (its getter), the one live
// value of the new value's type that wraps that function so: the wrapper that the patch binds
// back. Null otherwise.
py::object shadowed_function(const Container& owner, const NodePtr& old_child,
                             const NodePtr& new_child, Kind& plain);

// The comparison of that function (or wrapper), as a node of the kind `plain` (or of
// `new_child`'s kind) under the name, with
// `new_child`. Nothing when there is no such function, or when that comparison would rebind
// the name (a decorator added).
std::optional<Actions> shadowed_function_actions(Container& owner, const NodePtr& old_child,
                                                 const NodePtr& new_child, Kind& plain);

}  // namespace tolcore::objects
