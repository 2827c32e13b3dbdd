// The function kind: a Python function bound to a name in a module, and the base of every
// function-like kind (the wrapped, cached and lambda functions here, the method kinds of the
// class kinds). A changed function receives its new code in place, so every reference that the
// running program holds to it sees the new code at once.
//
// For an old and a new version of one name, the comparison chooses one of: nothing (unchanged),
// Move (same text, other code: the function now starts on another line), Update (the text
// changed: code, defaults, keyword defaults, docstring and annotations are copied into the live
// function; where only the body changed, the live defaults stay, as a moved definition's do),
// DeepUpdate (the decorators or the value's type changed, or the name no longer holds
// a function: the new definition is run in the live module and every reference to the old value
// is pointed at it). A module-level function that disappears fails the reload ("Function
// deleted"), and so does one whose new code has other free variables ("Changed closure"), which
// the interpreter cannot put into the live function.
//
// What a derived kind overrides: get_function (where the Python function sits behind the live
// value), code_changed (what else to refresh after the code changed), changed_closure (how to
// answer new code with other free variables), and the class-level matches, weight and
// containers.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/base/deep_update.hpp"
#include "tolcore/objects/base/node.hpp"
#include "tolcore/objects/values/closures.hpp"

namespace tolcore::objects {

class FunctionUpdate;

class Function : public SymbolicObject {
public:
    using SymbolicObject::SymbolicObject;

    // The code object of the function when the node was built.
    py::object orig_code;

    void post_init() override;
    // The Python function behind the live value; the value itself here.
    virtual py::object get_function() const;
    py::object function_code() const;
    // Whether the value has a Python code object to compare; kinds without one answer false
    // and override snapshot_code with an operation that does nothing.
    virtual bool has_code() const { return true; }
    virtual void snapshot_code();
    // The attributes that an in-place update copies into the live function, in order.
    virtual std::vector<std::string> patched_attributes() const;
    // Sets on get_function() each of `names` that `source` has, to `source`'s value.
    void copy_attributes(py::handle source, const std::vector<std::string>& names) const;
    // Called after the live function's code was replaced or put back: clears the lru caches
    // that wrap the function, whose stored results the old code computed.
    virtual void code_changed() const;
    // Those caches: the lru_cache wrappers between the live value and the function.
    std::vector<py::object> result_caches() const;

    bool holds_value(py::handle key, py::handle value) const override;
    py::object same_target(const BaseObject& other) const override;
    py::object is_changed(const BaseObject& other) const override;
    void reclass_instance(Container& container) override;
    Actions delete_actions() override;
    Actions compare(const NodePtr& new_obj) override;
    py::object public_view() const override;

    // The answer to a new version whose code has other free variables than the live function's:
    // the reload fails here ("Changed closure"); the method kinds rebind the member instead.
    virtual Actions changed_closure(const NodePtr& new_obj);
    // The answer to a new version whose function is another definition than the live one's
    // (the value holds a function defined by another statement, and the new one another:
    // `handler = logged(on_key)` for `logged(on_click)`): the new code must not go into the
    // live function, which is that other definition. Here a deep update rebinds the name; the
    // method kinds make the member anew.
    virtual Actions other_definition(const NodePtr& new_obj);

    // Keeps the live defaults of a definition whose text stays (or only moves) while the names
    // they read keep their values: settled with the module's kept values (kept_values.hpp).
    void keep_defaults(const NodePtr& new_obj);

    // The text of the node's definition (definitions.hpp), read once: the comparison asks for
    // it more than once, and a node's symbol does not change.
    std::optional<std::string_view> definition_source() const;

    // A function that a statement's call made (`greet = make("hello")`, also inside a static or
    // class method object: `hi = staticmethod(make("hello"))`) is that call's value: whether the
    // new version has the same code and holds other values (closures.hpp: `make("hi")`), which
    // no update in place could give the live function.
    bool holds_other_values(const NodePtr& new_obj) const;
    // The answer then, none otherwise: nothing while the statement stays (held as a variable's
    // value is, kept_values.hpp), else the answer to another definition, whose deep update
    // binds the new function over the live module's globals.
    std::optional<Actions> other_values(const NodePtr& new_obj);

    // The answer when the module's kept values re-evaluate the definition (a name its
    // signature reads was rebound): an update that takes the new defaults, when they differ;
    // the update of its new body takes them then.
    Actions reevaluated(const NodePtr& new_obj);

private:
    // An update of a new body under the same header of an undecorated definition keeps the live
    // defaults, held as an unchanged definition's are (keep_defaults).
    void keep_header_defaults(const ActionPtr& chosen, const Function& fresh,
                              const NodePtr& new_obj);

    // That update, while the comparison may still re-evaluate the definition; weak: the update
    // holds this node.
    std::weak_ptr<FunctionUpdate> keeping_defaults_;
    mutable bool source_read_ = false;
    mutable std::optional<std::string_view> source_;
    mutable std::string source_made_;
};

// The function node behind a node, or null when it is of another kind.
std::shared_ptr<Function> as_function(const NodePtr& node);

// Function.Update (and Move): copies code, defaults, keyword defaults, docstring and annotations
// of the new function into the live one; the rollback puts the saved values back. A default that
// the new text's run evaluated from a module name (`default=_MISSING`, a table, one of the
// module's classes) is the live module's value of that name as the update runs, and a member of
// one of the run's enums (`state=S.A`) the live enum's member of its name: a fresh run's
// defaults are its module's own values.
class FunctionUpdate : public ObjectUpdate {
public:
    using ObjectUpdate::ObjectUpdate;
    py::dict saved_attributes;  // attribute name -> the live function's value at construction
    // Set by the comparison: the live defaults and keyword defaults stay.
    bool keeps_defaults = false;
    void post_init() override;
    void prepare() override;
    py::object replaced_code() const override;
    void execute(py::list actions) override;
    void rollback() override;

private:
    const std::vector<py::object>& caches();

    // The live function, found at construction: behind a wrapper the search reads the
    // definition's lines, which the code this update gives the function moves (a Move).
    py::object function_;
    // The wrappers in front of it that copied its docstring (functools.wraps): they take the
    // new one with it, as a fresh run's would.
    std::vector<py::object> doc_copies_;
    // The entries of the object a decorator returned that hold the docstring (its names).
    std::vector<py::object> doc_entries_;
    // The wrappers in front of it that share its annotations (a functools.wraps wrapper, a
    // classmethod or staticmethod): they take the new ones with it.
    std::vector<py::object> annotation_copies_;
    std::optional<std::vector<py::object>> caches_;  // found by prepare
    // The cached properties of other modules' classes, with their class, whose stored values
    // were computed by calling the function (found by prepare, with the caches).
    std::vector<std::pair<py::object, py::object>> stored_elsewhere_;
    // The functions the old code made that took new code (closures.hpp), with their old code.
    std::vector<MadeFunction> made_;
};
using FunctionMove = Nested<FunctionUpdate, struct FunctionMoveTag>;

// Function.Add: runs the new function's definition in the live module.
class FunctionAdd : public ObjectAdd {
public:
    using ObjectAdd::ObjectAdd;
    void execute(py::list actions) override;
    // Set while a live function of another name stands for the one this action made (a rename
    // that keeps the old name as an alias: FunctionDeepUpdate).
    bool taken_over = false;
};

// Function.DeepUpdate: when the new version is a definition, runs it in the live module first;
// a function that the run made otherwise (a wrapper `loud(bye)` returned) is made anew over the
// live module's globals (base/live_functions.hpp). Then points every reference to the old value
// at the new one; the rollback puts the old value back into those places and into the module's
// slot.
class FunctionDeepUpdate : public ObjectDeepUpdate {
public:
    using ObjectDeepUpdate::ObjectDeepUpdate;
    void execute(py::list actions) override;
    void rollback() override;

private:
    // Whether the live function takes the definition that `made` (the function an Add of this
    // reload ran over the live module, `added`) has, and stands for it under both names.
    bool take_definition(py::list actions, const Object& live, py::handle made);

    py::object bound_before_;  // the live slot's value before the definition ran
    bool materialised_ = false;
    // Of a definition taken over: the Add whose function the live one stands for, that
    // function, and the live function's own attributes before.
    std::shared_ptr<FunctionAdd> taken_from_;
    py::object made_;
    py::dict taken_attributes_;
};

Kind& function_kind();

// Gives `function` (a live function, which took the defaults of `fresh`, a function the new
// text's run made) the live values for those its defaults and keyword defaults hold of that run
// (FunctionUpdate's rule): `x=_MISSING` of a closure made anew holds the program's sentinel, as a
// fresh run's closure holds its module's. Nothing when both functions have the same globals.
void take_live_defaults(py::handle function, py::handle fresh);

// The class-level tests of Function's nested actions, for the kinds that declare their own.
bool function_deep_update_applies(const ActionKind&, const NodePtr& obj, const NodePtr& new_obj);
bool function_move_applies(const ActionKind&, const NodePtr& obj, const NodePtr& new_obj);
bool function_update_applies(const ActionKind&, const NodePtr& obj, const NodePtr& new_obj);

// The updates of the other modules whose result caches (an lru cache, a cached property) read
// `variable`, a module or class variable that a save changes, in their code: a function under
// `functools.cache` that returns `settings.RATE`, or `Defaults.TIMEOUT` of a class it imports,
// computed its results from the old value. The source index follows no function body, so such
// modules are looked for among the watched modules that bind the variable's module or class;
// their comparison in the same pass clears those caches, as the code reads a name the pass
// rebinds (kept_values.hpp).
Actions cache_reader_updates(const Object& variable);

// The updates of the other modules that took a name from the `__getattr__` of the module of
// `variable`, a module variable that a save changes, when that function's code reads it (a
// deprecated alias, `DELIM`, for which it returns `SEP`): the names it gave follow the new
// value, as they follow an edit of its code.
Actions lazy_getter_reader_updates(const Object& variable);

// The reload failure of a new version with other free variables, for the function `node`.
[[noreturn]] void refuse_changed_closure(const BaseObject& node);

}  // namespace tolcore::objects
