// What the sandbox's run left in the live program. The new text runs with its imports bound to
// the live modules, so a decorator or a call of another module stores the sandbox's classes and
// functions where the program keeps its own: a registry filled by `@register` (a list, a set, a
// dictionary by name or by class), an application's table of handlers. A fresh run holds the
// module's own definitions there, once each. A function the run made that the live module binds
// (a wrapper that a save rebound) holds the sandbox's definitions in its closure.
//
// Once a module update has applied its own actions, each such reference becomes the live
// definition of the same name: a dictionary's value (or key) is replaced, a list's or a set's
// item too, and dropped where the container already holds the live one (a class that the save
// added is registered by its own statement as well). So does a reference to another value the
// run made that the live module keeps under its name (an `object()` sentinel whose statement is
// unchanged, aliased by another name; a list; an instance of one of the module's classes), and
// to one that one of the run's classes holds as an attribute that the live class keeps
// (`Field._UNSET` in a `FALLBACKS = {"x": Field._UNSET}` computed anew): what cannot be shared
// with another run; but for a value that the update bound in the live module itself (a variable
// computed anew that a class body copies, `class Holder: Q = Q`), which is the program's now. The
// walk looks at the values of the bodies of the module's live classes as at the module's, and at
// the closure cells and defaults of the functions it meets (at the top level, in containers, as a
// bound method's function or a partial's function and arguments): `ADD = make(SEEN)` run anew
// because `make` changed holds the live `SEEN`. An instance of one of the run's classes that the
// walk meets where it is not such a value (a `Server` inside a `CFG = load(TEXT)` that the save
// computed anew) becomes an instance of the live class of the same name, where the layouts allow,
// and its attributes are looked at as a bound object's are. A generator of the module's names that
// the update made again over the live module from the run's one (live_functions.hpp) and that the
// run gave such a value (`IT = iter(BAG)` with `BAG` kept) is made again with the live value. A
// member of one of the run's enums cannot change its class: it becomes the live enum's member of
// the same name wherever the walk meets it (`NEXT = {S.A: S.B}` edited in the enum's own module),
// inside the tuples and frozensets it meets too, which are made anew (`{(S.IDLE, "go"): S.RUN}`),
// as is a weak reference to one of the run's values (`weakref.ref(handler)`, a `WeakSet`'s entry),
// and a list and a `collections.deque` keep each of their places; so do numpy's arrays of objects
// and pandas' series, frames, indexes and categoricals, whose items are reached through the
// library (sandbox_library_items.hpp). Numbers, strings and other values the interpreter may share
// are never taken for the sandbox's. The places looked at are those the new text could reach as it
// ran, where a program keeps registries: the live module, the modules whose names the new text
// binds (a decorator's own module, a class's, an object's class's), the bases and metaclasses of
// the classes it binds or defines with their modules (where a base's `__init_subclass__` keeps the
// classes it sees, also a base of another module than the one imported from), the registries of the
// single-dispatch functions of other modules it binds (whose dispatch cache is cleared then), and
// the objects and classes it binds; of each module its namespace, the containers it binds, the
// containers bound in its classes, the attributes of the objects it binds and what their slots hold
// (with the containers among those, and in the saved module's own containers the objects they hold,
// a werkzeug `Map`'s rules) and the closures and attributes of the functions the run made that it
// binds (also where the update made one anew over the live module's globals: its
// `__wrapped__` is the run's), read without running the program's code. Left alone: a definition
// the live module binds no longer, the sandbox's own namespaces, and anything deeper. A rollback of
// the update leaves these references at the live definitions.
#pragma once

#include "tolcore/objects/module/module.hpp"

namespace tolcore::objects {

// Points the references to the definitions of `sandbox` (the new text's run of `live`) that the
// program's registries hold at the live module's definitions of the same names. `applied`: the
// run's changes apply to the live module; a run that failed or was refused registers nothing
// with the live module's abstract classes that its own ones hold. Answers the finalizers
// (`weakref.finalize`) that held the run's values: the run's own (run_finalizers.hpp).
py::list point_sandbox_references_at_live(const Module& live, const Module& sandbox, bool applied);

// Points the references to `scratch` that the program's registries hold at `live`: `scratch` is
// the class that a member's class statement made anew over the live module (classes/method.hpp),
// whose decorators, bases' `__init_subclass__` and metaclass registered it where the program keeps
// the live class (`REGISTRY[cls.__name__] = cls`, `Plugin.kinds.append(cls)`). A list that holds
// the live class already drops it, as a fresh run holds the class once. So do the functions of its
// body that the live class has under the same names, which a method's decorator registered
// (`ROUTES["/a"] = fn`): they become the live class's, which later saves edit.
void point_scratch_class_at_live(const BaseObject& live_module, py::handle scratch,
                                 py::handle live);

}  // namespace tolcore::objects
