// Single-dispatch functions and methods (functools.singledispatch, singledispatchmethod) of a
// watched module. The generic function is a decorated function (or method) like any other; what
// a save changes besides its body is its registry: the implementations that `@generic.register`
// statements add, each usually a `def _(...)`, so that the namespace's `_` holds only the last.
//
// `DispatchUpdate` (the UpdateRegistry action of those kinds) follows the new registry in the
// live one, type by type: an implementation whose code changed receives the new code in place
// (as a function update does), one the save added is made in the live module and registered for
// its type, and one the save removed leaves the registry (a function of another module's, which
// that module registered and the new text's run could not, stays); the dispatch cache is
// cleared after the change and on rollback. An implementation that a singledispatchmethod
// registered as a classmethod or staticmethod is followed through its function, and one added is
// made in one of its own. A type that is a class of the module is the live class of its name. The
// implementations of the module's own dispatchers are not compared by the names that bind them: the
// live `_` and the new one are, as a rule, other definitions. One registered with another module's
// dispatcher is compared by its name, as any function, and the registration the new text's run made
// there is put right after the update (module/sandbox_references.hpp).
#pragma once

#include <vector>

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/values/function.hpp"

namespace tolcore::objects {

// The function that functools.singledispatch made, behind `value`: the value itself, or a
// singledispatchmethod's; null for any other value (read from attribute mappings, without
// running code).
py::object dispatcher_of(py::handle value);

// The dictionary under a dispatcher's read-only registry.
py::object registry_dict(py::handle dispatcher);

// The function behind a registered implementation: itself, or a classmethod's or
// staticmethod's function; null for another callable.
py::object implementation_function(py::handle value);

// Whether the node's function is an implementation registered with a single-dispatch function
// (or method) that its container binds and its module defines.
bool is_registered_implementation(const Function& node);

// `actions`, the comparison of the live node `live` with its new version, and after them the
// registry update of the two when both are single-dispatch functions (or methods) whose
// registries differ, unless the comparison replaces the value as a whole (a deep update).
Actions with_registry_update(Function& live, Actions actions, const NodePtr& new_obj);

// `actions`, which rebind the name of `live`, a function that is no single-dispatch function,
// to `new_obj`, and after them the registry update of the new kind when `new_obj` is one (a
// `def` that gained `@functools.singledispatch`, its `@show.register` implementations saved with
// it): the rebinding makes the dispatcher anew over the live module, where the implementations
// that the new text registers are made and registered as an update of its registry makes them.
Actions with_new_dispatcher_registry(const Function& live, Actions actions, const NodePtr& new_obj);

// Declares `Update` (a DispatchUpdate) as the UpdateRegistry action of a function kind.
template <class Update>
void declare_registry_update(Kind& kind);

class DispatchUpdate : public ObjectUpdate {
public:
    using ObjectUpdate::ObjectUpdate;
    void execute(py::list actions) override;
    void rollback() override;
    // The new text's dispatcher, when the node's own is made anew by the reload (null: the new
    // node's).
    py::object run_dispatcher;

private:
    struct Patched {
        py::object function;  // a live implementation whose attributes were replaced
        py::dict saved;       // attribute name -> its value before
    };
    std::vector<Patched> patched_;
    std::vector<py::object> added_;                           // types registered here
    std::vector<std::pair<py::object, py::object>> removed_;  // type, implementation
    py::object dispatcher_;                                   // the live one
    py::object registry_;                                     // its registry's own dict
};

// The registry update of each kind that declares one: a class of its own for each, as the
// Python side shows every action kind by a class of its own.
using FunctionRegistryUpdate = DispatchUpdate;
using MethodRegistryUpdate = Nested<DispatchUpdate, struct MethodRegistryUpdateTag>;

template <class Update>
void declare_registry_update(Kind& kind) {
    // Late: a class that the save adds, and that an implementation is registered for, is in the
    // live module by then.
    declare_action<Update>(
        kind, "UpdateRegistry",
        {.name = "UpdateRegistry", .priority = 10, .base = &object_kind().action("Update")});
}

}  // namespace tolcore::objects
