#include "tolcore/objects/values/shadowed_functions.hpp"

#include <algorithm>

#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/deep_update.hpp"
#include "tolcore/objects/values/function.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

namespace {

// Whether `value` is a function over `globals` whose qualified name and code's name are `name`
// and whose code comes from `file`.
bool defined_as(py::handle value, py::handle globals, py::handle name, py::handle file) {
    if (!PyFunction_Check(value.ptr()) || PyFunction_GetGlobals(value.ptr()) != globals.ptr())
        return false;
    auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(value.ptr()));
    PyObject* qualname = reinterpret_cast<PyFunctionObject*>(value.ptr())->func_qualname;
    auto equal = [](PyObject* a, py::handle b) {
        return a && PyUnicode_Check(a) && PyUnicode_Check(b.ptr()) &&
               PyUnicode_Compare(a, b.ptr()) == 0;
    };
    return equal(qualname, name) && equal(code->co_name, name) && equal(code->co_filename, file);
}

// The one function over `globals` that `defined_as` names, other than `live`; null when there
// is none, or more than one.
py::object shadowed_function(py::handle globals, py::handle name, py::handle file,
                             py::handle live) {
    py::list holders = pyutil::import_module("gc").attr("get_referrers")(globals);
    py::object found;
    for (py::handle holder : holders) {
        if (holder.is(live) || !defined_as(holder, globals, name, file)) continue;
        if (found) return py::object();
        found = py::reinterpret_borrow<py::object>(holder);
    }
    return found;
}

}  // namespace

std::optional<Actions> shadowed_function_actions(Container& module, const NodePtr& old_child,
                                                 const NodePtr& new_child) {
    if (&new_child->kind() != &function_kind()) return std::nullopt;
    py::handle fresh = new_child->py_obj;
    if (!PyFunction_Check(fresh.ptr())) return std::nullopt;
    const Object& live = as_object(*old_child);
    py::object name = py::str(live.key);
    py::handle file =
        reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(fresh.ptr()))->co_filename;
    py::handle fresh_globals = PyFunction_GetGlobals(fresh.ptr());
    if (!defined_as(fresh, fresh_globals, name, file)) return std::nullopt;
    py::object globals = module.py_obj.attr(pyutil::name<"__dict__">());
    // Under its name: the function kind's own comparison.
    if (defined_as(live.py_obj, globals, name, file)) return std::nullopt;
    py::object original = shadowed_function(globals, name, file, live.py_obj);
    if (!original) return std::nullopt;
    NodePtr node = function_kind().create_node(live.key, original, module);
    if (!node) return std::nullopt;
    Actions actions = as_object(*node).compare(new_child);
    auto rebinds = [](const ActionPtr& action) {
        return dynamic_cast<const DeepUpdate*>(action.get()) != nullptr;
    };
    if (std::any_of(actions.begin(), actions.end(), rebinds)) return std::nullopt;
    return actions;
}

}  // namespace tolcore::objects
