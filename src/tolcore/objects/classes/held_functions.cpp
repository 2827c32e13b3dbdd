/*
 * Extends a decorated member's update to the further functions its live object holds.
 * with_held_functions_update runs while the versions are compared and appends an action only if
 * changed_pairs finds something to patch. When that action executes, it calls changed_pairs again,
 * patches each live function from its counterpart and keeps the replaced values in patched_, which
 * rollback reads.
 */
#include "tolcore/objects/classes/held_functions.hpp"

#include <utility>

#include "tolcore/objects/base/node.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/dicts.hpp"

namespace tolcore::objects {

namespace {

constexpr const char* kPatched[] = {"__code__", "__defaults__", "__kwdefaults__", "__doc__",
                                    "__annotations__"};

// The pairs (live function, new function) of the attributes of `live` that hold a function of
// the module's namespace `globals`, other than `own` (the function the member's kind follows),
// where `fresh` holds a function of other code under the same attribute.
std::vector<std::pair<py::object, py::object>> changed_pairs(py::handle live, py::handle fresh,
                                                             py::handle own, py::handle globals) {
    std::vector<std::pair<py::object, py::object>> pairs;
    py::object mine = attribute_mapping(live), theirs = attribute_mapping(fresh);
    if (!mine || !theirs || !PyDict_Check(mine.ptr()) || !PyDict_Check(theirs.ptr())) return pairs;
    // A function held under two attributes is paired once. A second pass in execute would save the
    // already patched values, and rollback, restoring in order, would end on those.
    py::set seen;
    for (py::handle item : py::list(mine.attr("items")())) {
        py::object name = item[py::int_(0)], function = item[py::int_(1)];
        if (!PyFunction_Check(function.ptr()) || function.is(own) ||
            PyFunction_GET_GLOBALS(function.ptr()) != globals.ptr() || seen.contains(function))
            continue;
        seen.add(function);
        py::object other = pyutil::dict_entry(theirs, name);
        if (!other || !PyFunction_Check(other.ptr())) continue;
        py::object code = function.attr("__code__"), new_code = other.attr("__code__");
        // Patching swaps the code but not the closure, and Python rejects code whose free variable
        // count differs from the closure's. A setter that starts calling zero-argument super()
        // goes from () to ('__class__',), so it is skipped.
        if (values_equal(code, new_code) ||
            !values_equal(code.attr("co_freevars"), new_code.attr("co_freevars")))
            continue;
        pairs.emplace_back(function, other);
    }
    return pairs;
}

}  // namespace

Actions with_held_functions_update(Function& live, Actions actions, const NodePtr& new_obj) {
    // An action of a kind derived from either one also counts, and the list then goes back
    // unchanged.
    for (const char* replacing : {"DeepUpdate", "Rebind"}) {
        if (!live.kind().has_action(replacing)) continue;
        for (const ActionPtr& action : actions)
            if (action->kind().derives_from(live.kind().action(replacing))) return actions;
    }
    if (!new_obj || !live.module() || !live.kind().has_action("UpdateHeldFunctions"))
        return actions;
    py::object globals = live.module()->py_obj.attr("__dict__");
    // Only emptiness matters here, as the action keeps the two nodes and not the pairs.
    if (changed_pairs(live.py_obj, new_obj->py_obj, live.get_function(), globals).empty())
        return actions;
    actions.push_back(live.kind().action("UpdateHeldFunctions").create(live.self_node(), new_obj));
    return actions;
}

void HeldFunctionsUpdate::execute(py::list actions) {
    record(actions);
    const Function& live = *as_function(obj);
    py::object globals = live.module()->py_obj.attr("__dict__");
    for (auto& [function, fresh] :
         changed_pairs(live.py_obj, new_obj->py_obj, live.get_function(), globals)) {
        Patched saved{function, py::dict()};
        for (const char* name : kPatched) saved.saved[name] = function.attr(name);
        // Saved before the first assignment, so that a failure halfway through the attributes can
        // still be rolled back.
        patched_.push_back(saved);
        for (const char* name : kPatched) py::setattr(function, name, fresh.attr(name));
    }
}

void HeldFunctionsUpdate::rollback() {
    for (auto& [function, saved] : patched_)
        for (auto item : saved) py::setattr(function, item.first, item.second);
    // With the list emptied, a second rollback changes nothing.
    patched_.clear();
}

void declare_held_functions_update(Kind& kind) {
    declare_action<MethodHeldFunctionsUpdate>(
        kind, "UpdateHeldFunctions",
        {.name = "UpdateHeldFunctions", .priority = 10, .base = &object_kind().action("Update")});
}

}  // namespace tolcore::objects
