#include "tolcore/objects/values/shadowed_functions.hpp"

#include <algorithm>

#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/deep_update.hpp"
#include "tolcore/objects/values/function.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// Whether `value` is a function over `globals` whose qualified name is `qualname`, whose code's
// name is `name` and whose code comes from `file`.
bool defined_as(py::handle value, py::handle globals, py::handle qualname, py::handle name,
                py::handle file) {
    if (!PyFunction_Check(value.ptr()) || PyFunction_GetGlobals(value.ptr()) != globals.ptr())
        return false;
    auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(value.ptr()));
    PyObject* own = reinterpret_cast<PyFunctionObject*>(value.ptr())->func_qualname;
    auto equal = [](PyObject* a, py::handle b) {
        return a && PyUnicode_Check(a) && PyUnicode_Check(b.ptr()) &&
               PyUnicode_Compare(a, b.ptr()) == 0;
    };
    return equal(own, qualname) && equal(code->co_name, name) && equal(code->co_filename, file);
}

}  // namespace

py::object shadowed_function(const Container& owner, const NodePtr& old_child,
                             const NodePtr& new_child, Kind& plain) {
    if (&new_child->kind() != &plain) return py::object();
    py::handle fresh = new_child->py_obj;
    if (!PyFunction_Check(fresh.ptr())) return py::object();
    std::shared_ptr<BaseObject> module = owner.module();
    if (!module || !PyModule_Check(module->py_obj.ptr())) return py::object();
    const Object& live = as_object(*old_child);
    py::object name = py::str(live.key);
    py::handle file =
        reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(fresh.ptr()))->co_filename;
    py::handle qualname = reinterpret_cast<PyFunctionObject*>(fresh.ptr())->func_qualname;
    if (!defined_as(fresh, PyFunction_GetGlobals(fresh.ptr()), qualname, name, file))
        return py::object();
    py::handle globals = PyModule_GetDict(module->py_obj.ptr());
    // Under its name: the kind's own comparison.
    if (defined_as(live.py_obj, globals, qualname, name, file)) return py::object();
    py::list holders = pyutil::import_module("gc").attr("get_referrers")(globals);
    py::object found;
    for (py::handle holder : holders) {
        if (holder.is(live.py_obj) || !defined_as(holder, globals, qualname, name, file)) continue;
        if (found) return py::object();
        found = py::reinterpret_borrow<py::object>(holder);
    }
    return found;
}

std::optional<Actions> shadowed_function_actions(Container& owner, const NodePtr& old_child,
                                                 const NodePtr& new_child, Kind& plain) {
    py::object original = shadowed_function(owner, old_child, new_child, plain);
    if (!original) return std::nullopt;
    NodePtr node = plain.create_node(as_object(*old_child).key, original, owner);
    if (!node) return std::nullopt;
    Actions actions = as_object(*node).compare(new_child);
    // What acts on the function changes it in place; anything else would bind the name.
    auto rebinds = [&node](const ActionPtr& action) {
        return dynamic_cast<const DeepUpdate*>(action.get()) != nullptr ||
               (action->obj == node && !dynamic_cast<const FunctionUpdate*>(action.get()));
    };
    if (std::any_of(actions.begin(), actions.end(), rebinds)) return std::nullopt;
    return actions;
}

}  // namespace tolcore::objects
