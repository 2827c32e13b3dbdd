// What ABCMeta remembers of its subclass checks. An abstract class (a `typing.Protocol` too)
// keeps the answers of `isinstance` and `issubclass` it gave: a save that changes what those
// answers are made of (a member added to or removed from a class, a subclass or instance hook
// edited, or what such a hook reads of its module) would leave them answering as before, and so
// would the single-dispatch functions that chose an implementation registered for an abstract class
// (`Sized`) by those answers. Such an update clears the caches of every abstract class of the
// program, which then asks anew, as a fresh run would, and makes those functions choose anew.
#pragma once

#include "tolcore/objects/base/action.hpp"

namespace tolcore::objects {

// Whether the executed `actions` of the live `module`'s update change what a subclass check may
// answer: a class member added or deleted, an edit of `__subclasshook__`, `__instancecheck__`
// or `__subclasscheck__`, what a class's text or decorator makes besides its members changed
// (a protocol's annotations, the `__hash__` of a dataclass's options), or any change of a module
// that binds an abstract class or an ABCMeta metaclass whose hook or check is its own function
// (`__subclasshook__` reading the module's `REQUIRED` or a helper of it).
bool changes_subclass_answers(const Actions& actions, py::handle module);

// Clears the subclass-check caches of every class whose metaclass is ABCMeta, or one of its
// subclasses, and the choices of the single-dispatch functions that dispatch on such classes;
// nothing when no abstract class was ever made.
void clear_abc_caches();

}  // namespace tolcore::objects
