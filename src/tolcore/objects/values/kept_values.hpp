// Values that a reload leaves as the program made them: a module or class variable whose
// statements did not change keeps its live value and identity, so a reload does not reset what
// the program did with it since (a queue its threads share, an event they wait on, a counter it
// counted, a registry it filled).
//
// The statements of a name are the top-level statements of its body (the module body, or the
// class body at the node's place) that bind it or may change its value in place: a method
// called on it (`REG.append(x)`, `conn.execute(...)`), an attribute or item stored or deleted
// on it (`app.config["X"] = 1`, `del D[k]`), a `with` on it, a call it is given to (bare, as a
// part, `fill(STATE["x"])`, or in a literal, `args=(QUEUE,)`) unless the call is of a builtin
// that only reads (`len`, `list`, `sorted`, ...), a call of it. A read-only method of the
// built-in containers and strings (`SETTINGS.get("v", 0)`, `S.union(OTHER)`, `", ".join(L)`)
// changes neither what it is called on nor what it is given, while the name it is called on
// holds a live value of exactly such a kind (a dict, list, set, Counter, str, ...); on another
// object a method of that name counts as any method. A statement that only reads it
// (`LIMIT = len(SEEN) + 5`, `{"default": SETTINGS}`, `x in SEEN`, a loop over it) is none of
// them. Nor, in a module body, is one that the sandbox's run left out (module/trimming.hpp: a
// top-level statement that is running and those after it, a main block), in either version:
// it did not run again, so it makes no fresh value. The name keeps its value when they
// are the same statements in the same order in both versions (the same text, or texts that
// differ only in comments, line breaks and spacing: their syntax trees are compared then),
// unless one of them reads a name that
// this reload rebinds: then the value is re-evaluated, as a fresh run computes it
// (`TABLE = make_table(LIMIT)` follows a new `LIMIT`, `ROUTES = build_routes()` an edited
// `build_routes`). Of a definition that only mentions the name, what runs with the module
// counts: of a function, its decorators and signature (its body runs later); of a class, its
// decorators and bases and the statements of its body that mention the name. A definition of a
// module body that names it in its decorators alone (`@register.filter` over `def lower`) is
// none of its statements: the definition's own update runs those decorators over the live value
// (a registry the program holds, such as a Django template library).
//
// Read: the statement's Name loads (in lambdas and comprehensions too); for `mod.NAME`, where
// `mod` is a module, that module's NAME; for `from mod import NAME`, the same; for a name that
// holds a function of another module (imported by name), that module's name of it too, since a
// save there gives the same object new code and rebinds nothing here; for a name that a module
// gives through its `__getattr__` (`from lazy import heavy`, `lazy.heavy`, its namespace
// holding no `heavy`), that `__getattr__` too.
// Rebound: a name the reload's actions add, rebind, remove, update in place or re-evaluate, in
// this module or in one updated before it in the same reload pass (dependent updates included),
// or a function whose code they change (a function that only moved does not count). A class
// updated in place is not rebound: its instances follow it. Its members are, in its scope. A
// function whose code changed in place is still the same object: a statement that only holds it
// (`JOB = {"run": tick, "runs": 0}`, the value bound or an item of a literal there) follows it
// only when it is rebound to another object; one that calls it or gives it to a call follows
// its new code.
//
// What a module's comparison rebinds is known only once the whole module is compared, so there
// a keep is provisional: the module's comparison opens a KeptValues scope, and settles it at the
// end, to a fixed point (`A` -> `B = A * 2` -> `C = B + 1`). A module update makes its pass's
// executed actions known with a ReloadPass scope. Outside a scope nothing counts as rebound.
//
// A function whose definition did not change is held the same way when its signature reads a
// name: its defaults were evaluated as the definition ran, and follow a rebound name as they
// would in a fresh run (keep_definition). So is one under a result cache, whose results follow
// the names its code reads (keep_results).
//
// The statements are read from the syntax trees of the two versions' texts, parsed only when a
// kind asks, that is when a value differs or a held signature names a rebound name, and kept
// for the texts last asked about.
#pragma once

#include <memory>
#include <string_view>

#include "tolcore/objects/base/node.hpp"

namespace tolcore::objects {

// Whether `live` (a node directly in a module or class body of the live tree) keeps its value
// against `fresh`, the node of the same name in the new tree. With `decorators_count`, a
// definition that names it in its decorators alone is one of its statements all the same (a
// framework's application, which takes no registration once it serves). With `held_in_place`,
// `live` is a framework's value that no save makes anew (a mapped column): a function its
// statements give a call counts as changed only once bound to another object, since the value
// holds the function, whose new code it runs.
bool source_keeps_value(const Object& live, const Object& fresh, bool decorators_count = false,
                        bool held_in_place = false);

// Whether a top-level statement of the body that holds `live` (in the text its tree was built
// from) binds its name, or may: a star import, or a text that cannot be read, counts as binding
// it. A global that the program's functions made (`global CONN` in a function) is bound by none.
bool statements_bind(const Object& live);

// A function whose definition did not change, held while its module's comparison is settled:
// when the signature of its undecorated definition (or one under `staticmethod` or `classmethod`
// alone) reads a name the reload rebinds (`def describe(n=LIMIT)` and a new `LIMIT`), it is
// compared again as re-evaluated, and takes the new definition's defaults, as a fresh run evaluates
// them. `definition` is its text. Nothing outside a KeptValues scope.
void keep_definition(const Object& live, const Object& fresh, std::string_view definition);

// A definition whose decorators made the object its name holds (a command that
// `@click.option("--count", default=LIMIT)` made), whose definition did not change, held the
// same way: when its decorator lines or signature read a name that the reload binds to another
// object (`LIMIT = 5`), it is compared again as re-evaluated, and made anew as a fresh run's
// decorators make it. `decorators` is the text of its decorator lines. Nothing outside a
// KeptValues scope.
void keep_decorated_definition(const Object& live, const Object& fresh,
                               std::string_view decorators);

// A function under a result cache whose definition did not change, held the same way: when its
// code reads a name the reload rebinds (`rate()` reads `TAX`, and `TAX` changed), it is compared
// again as re-evaluated, and its cache is cleared, since the results it keeps were computed
// from the old values. `function` is the function under the cache. Nothing outside a
// KeptValues scope.
void keep_results(const Object& live, const Object& fresh, py::handle function);

// An alias (values/reference.hpp) whose two versions alias the same name of a module or class
// body, `target` in the live tree, held the same way: it keeps the live value while the target
// keeps its own (`FALLBACKS = {"x": _UNSET}` beside a kept sentinel), and is compared again as
// re-evaluated when the reload rebinds the target. Whether it is held: never outside a
// KeptValues scope.
bool keep_alias(const Object& live, const Object& fresh, const Object& target);

// Whether a top-level statement of the module that `table` describes (a module symbol table of
// the source index, whose live module is the one of its name in sys.modules) binds a name to a
// value it makes with `value` as the module runs: through a name that binds `value` there, used
// (`from lib import build`, then `TABLE = build()`), or a chain of module attributes and class
// members that ends at it (`FEED = lib.produce()`, `TABLE = lib.Maker.make()`: a member as its
// class's table holds it). What cannot count: a function's body, which runs later, a
// definition's header (a decorated definition is made anew only by its own text), a main block,
// and every statement of a module whose top level is running anywhere but at its main block,
// whose statements before that point the comparison would run again.
bool module_body_reads(py::handle table, py::handle value);

// Whether `live` is being compared again by the settling of a KeptValues scope.
bool is_reevaluated(const Object& live);

// The provisional keeps of one module comparison on this thread, while it is alive.
class KeptValues {
public:
    struct State;

    KeptValues();
    ~KeptValues();
    KeptValues(const KeptValues&) = delete;
    KeptValues& operator=(const KeptValues&) = delete;

    // Re-evaluates every kept value that reads a name which `actions` (the comparison's own)
    // or the reload pass rebind, until none is left, and appends the re-evaluations' actions.
    // Whether it appended any.
    bool settle(Actions& actions);

private:
    std::unique_ptr<State> state_;
    State* outer_;  // the scope this one is nested in, or null
};

// Makes the actions a reload pass has executed so far (`actions`, the pass's list) known to the
// module comparisons on this thread, while it is alive.
class ReloadPass {
public:
    explicit ReloadPass(py::handle actions);
    ~ReloadPass();
    ReloadPass(const ReloadPass&) = delete;
    ReloadPass& operator=(const ReloadPass&) = delete;

    py::object actions;

private:
    ReloadPass* outer_;
};

}  // namespace tolcore::objects
