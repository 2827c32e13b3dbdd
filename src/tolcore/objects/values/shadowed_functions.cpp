#include "tolcore/objects/values/shadowed_functions.hpp"

#include <algorithm>
#include <string>

#include "tolcore/compat.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/deep_update.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/values/function.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

namespace {

// Whether `value` is a function over `globals` whose code was compiled from the definition
// `qualname` in `file`.
bool defined_as(py::handle value, py::handle globals, py::handle qualname, py::handle file) {
    if (!PyFunction_Check(value.ptr()) || PyFunction_GetGlobals(value.ptr()) != globals.ptr())
        return false;
    auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(value.ptr()));
    auto equal = [](PyObject* a, py::handle b) {
        return a && PyUnicode_Check(a) && PyUnicode_Check(b.ptr()) &&
               PyUnicode_Compare(a, b.ptr()) == 0;
    };
    return equal(compat::code_qualname(code), qualname) && equal(compat::code_filename(code), file);
}

// The function that `value` wraps: the one that a wrapper of functools (`lru_cache`, `wraps`)
// records as `__wrapped__`, a staticmethod's or classmethod's `__func__`, a property's getter;
// null when there is none.
py::object inner_function(py::handle value) {
    py::object inner = own_attribute(value, pyutil::name<"__wrapped__">());
    if (!inner) {
        PyTypeObject* type = Py_TYPE(value.ptr());
        if (type == &PyStaticMethod_Type || type == &PyClassMethod_Type)
            inner = user_attribute(value, pyutil::name<"__func__">());
        else if (PyObject_TypeCheck(value.ptr(), &PyProperty_Type))
            inner = user_attribute(value, pyutil::name<"fget">());
    }
    return inner && PyFunction_Check(inner.ptr()) ? inner : py::object();
}

// The function behind `value`, a value that a definition of the file made: the value itself
// for a plain kind, else the function it wraps; null when there is none.
py::object defined_function(py::handle value, bool plain) {
    if (plain)
        return PyFunction_Check(value.ptr()) ? py::reinterpret_borrow<py::object>(value)
                                             : py::object();
    return inner_function(value);
}

// The one value among `holders` (and the holders of the attribute mappings among them) of the
// type of `fresh` that wraps `function` (`inner_function`): the wrapper that the live definition
// made around it. Null when there is none, or more than one.
py::object live_wrapper(py::handle function, py::handle fresh) {
    py::object referrers = pyutil::import_module("gc").attr("get_referrers");
    py::handle type = reinterpret_cast<PyObject*>(Py_TYPE(fresh.ptr()));
    py::object found;
    bool several = false;
    auto consider = [&](py::handle holder) {
        if (!Py_IS_TYPE(holder.ptr(), reinterpret_cast<PyTypeObject*>(type.ptr()))) return;
        py::object inner = inner_function(holder);
        if (!inner || !inner.is(function) || (found && found.is(holder))) return;
        if (found) several = true;
        found = py::reinterpret_borrow<py::object>(holder);
    };
    py::list mappings;
    for (py::handle holder : referrers(function)) {
        consider(holder);
        if (PyDict_Check(holder.ptr())) mappings.append(holder);
    }
    if (!found && mappings.size() > 0)
        for (py::handle holder : referrers(*mappings)) consider(holder);
    return several ? py::object() : found;
}

// Whether `live`, the value under `name` in a namespace whose module's globals are `globals` and
// file is `file`, is a stand-in that the program put there: an object that is no descriptor and
// wraps nothing (a mock), a function of another name (`svc.fetch = stub`, a lambda), or a
// function of the name over namespace of its own, compiled from no file of the module and
// wrapping nothing (the function that `autospec=True` makes), or a mock that is a descriptor
// (a `PropertyMock` in a property's place). What a library made from the file's own code (the
// methods a dataclass generates, a wrapper of functools) is none.
bool stands_in(py::handle live, py::handle name, py::handle globals, py::handle file) {
    if (own_attribute(live, pyutil::name<"__wrapped__">())) return false;
    if (py::object mock = pyutil::loaded_module("unittest.mock"))
        if (has_type(live, mock.attr("NonCallableMock"))) return true;
    if (!PyFunction_Check(live.ptr())) return Py_TYPE(live.ptr())->tp_descr_get == nullptr;
    py::object own = user_attribute(live, pyutil::name<"__name__">());
    if (!own || !own.equal(name)) return true;
    if (PyFunction_GetGlobals(live.ptr()) == globals.ptr()) return false;
    auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(live.ptr()));
    return PyUnicode_Compare(compat::code_filename(code), file.ptr()) != 0;
}

}  // namespace

py::object shadowed_function(const Container& owner, const NodePtr& old_child,
                             const NodePtr& new_child, Kind& plain) {
    const bool plain_kind = &new_child->kind() == &plain;
    py::handle fresh = new_child->py_obj;
    py::object fresh_function = defined_function(fresh, plain_kind);
    if (!fresh_function) return py::object();
    std::shared_ptr<BaseObject> module = owner.module();
    if (!module || !PyModule_Check(module->py_obj.ptr())) return py::object();
    const Object& live = as_object(*old_child);
    // The definition of the name in the module's own file (not code that a library compiled
    // from a text of its own, as the methods a dataclass generates).
    py::handle globals = PyModule_GetDict(module->py_obj.ptr());
    PyObject* file = PyDict_GetItemWithError(globals.ptr(), pyutil::name<"__file__">().ptr());
    if (!file) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::object();
    }
    if (!PyUnicode_Check(file)) return py::object();
    auto* fresh_code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(fresh_function.ptr()));
    py::handle qualname = compat::code_qualname(fresh_code);
    std::string dotted = py::cast<std::string>(py::str(qualname));
    std::string name = key_text(live.key);
    if (dotted.size() < name.size() ||
        dotted.compare(dotted.size() - name.size(), name.size(), name) != 0 ||
        (dotted.size() > name.size() && dotted[dotted.size() - name.size() - 1] != '.'))
        return py::object();
    if (!defined_as(fresh_function, PyFunction_GetGlobals(fresh_function.ptr()), qualname, file))
        return py::object();
    // Under its name: the kind's own comparison.
    py::object live_function = defined_function(live.py_obj, plain_kind);
    if (live_function && defined_as(live_function, globals, qualname, file)) return py::object();
    if (!stands_in(live.py_obj, live.key, globals, file)) return py::object();
    py::list holders = pyutil::import_module("gc").attr("get_referrers")(globals);
    py::object found;
    for (py::handle holder : holders) {
        if (holder.is(live.py_obj) || !defined_as(holder, globals, qualname, file)) continue;
        if (found) return py::object();
        found = py::reinterpret_borrow<py::object>(holder);
    }
    if (!found || plain_kind) return found;
    return live_wrapper(found, fresh);
}

std::optional<Actions> shadowed_function_actions(Container& owner, const NodePtr& old_child,
                                                 const NodePtr& new_child, Kind& plain) {
    py::object original = shadowed_function(owner, old_child, new_child, plain);
    if (!original) return std::nullopt;
    Kind& kind = &new_child->kind() == &plain ? plain : new_child->kind();
    NodePtr node = kind.create_node(as_object(*old_child).key, original, owner);
    if (!node) return std::nullopt;
    // A property's node holds its accessors as children.
    if (ContainerPtr container = as_container(node)) container->process();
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
