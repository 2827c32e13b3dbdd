// The object tree's one seam to the layers above it and to the sublayers of objects/ above its
// base: the engine (through the engine locator), the engine's error types, the source model's
// symbols, the kind registry, the kept values, the module kind and the module update. Every other
// unit of objects/base reaches them through a function here, so that connecting a service changes
// this unit only.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

#include <memory>
#include <string>
#include <vector>

namespace tolcore::source_model {
class Symbol;
}

namespace tolcore::objects {

namespace py = pybind11;

// ---- The engine

// The published engine, or RuntimeError "Core not ready".
py::object engine();

// Raises ReloadFailure with its reason dictionary (a fresh dict holding "reason" and the keys
// that the reason names): the failure of a kind that cannot change a value in place. `subject`,
// the dotted name in the clear of the object refused, reaches only the notice the user sees.
[[noreturn]] void raise_reload_failure(py::dict info, py::object subject = py::none());

// The same for a member of a class that cannot change in place: the reason, and the member's
// dotted name (anonymised under "member", in the clear in the notice).
class BaseObject;
[[noreturn]] void refuse_member(const std::string& reason, const BaseObject& member);

// Runs `block` (which runs the user's code) under the engine's guard of the code a reload runs:
// a failure of the user's code (SystemExit and KeyboardInterrupt included) is logged as "User
// Error", shown to the user and raised as UserError; the engine's own exceptions pass unchanged.
// While `block` runs, the thread is marked as running the program's code, where a newer save
// of the file may interrupt it (pyutil/interruptible.hpp).
void run_user_code(const std::function<void()>& block);

// ---- Source-model symbols, read through their Python surface (`get`, `is_foreign`,
// `children`). A symbol that is None behaves as a symbol without children.
py::object symbol_get(py::handle symbol, const std::string& dotted);  // None when absent
bool symbol_is_foreign(py::handle symbol);
std::vector<std::string> symbol_child_names(py::handle symbol);
// The source model's own symbol behind a Python symbol, read without making Python objects (the
// tree asks for every entry of every namespace); null for None and for another object (a test's
// stand-in symbol), which answers through its Python surface.
const source_model::Symbol* native_symbol(py::handle symbol);
// While a tree is built (the outermost container's processing), the last symbol lookup is kept
// for the lookups of the same name that follow it; the tables do not change meanwhile.
void tree_building(bool building);

// ---- The kind registry (objects/type_registry), which the tree's base lies below
class Kind;
class ObjectTypeRegistry;
// The engine's registry, reached through the engine locator.
ObjectTypeRegistry& engine_kind_registry();
// The kinds that a container of exactly this kind may hold, by `registry`.
const std::vector<Kind*>& kinds_for_container(ObjectTypeRegistry& registry, const Kind& container);

// ---- The kept values (objects/values/kept_values.hpp)
class Object;
// Whether `live`, a named entry of a module or class body, keeps its value against `fresh`
// because the statements of its name did not change (source_keeps_value, `decorators_count`
// and `held_in_place` as there).
bool kept_by_its_statements(const Object& live, const Object& fresh, bool decorators_count = false,
                            bool held_in_place = false);
// Whether a top-level statement of the body holding `live` binds its name (statements_bind).
bool bound_by_statements(const Object& live);

// ---- The functions (objects/values/function.hpp)
// Gives `function`, remade over the live module's globals from `fresh` (a function of the new
// text's run), the live values of the module names its defaults hold (take_live_defaults).
void give_live_defaults(py::handle function, py::handle fresh);
// Gives the live functions made from the nested code objects of `old_code` (the closures a
// factory returned) their successors in `new_code` (update_made_functions); what it gives back
// puts them back, for a rollback.
std::function<void()> update_functions_made_by(py::handle old_code, py::handle new_code,
                                               py::handle globals);

// ---- The module model (the module kind itself is declared with the foreign names' kind)

// The module updates of a file whose modules use one the pass updates
// (UpdateModule.create_for_users): one per module loaded from it, none for a file no module came
// from.
class Action;
std::vector<std::shared_ptr<Action>> update_modules_for(py::handle path);

}  // namespace tolcore::objects
