/*
 * Recognises class members whose function sits inside a wrapper, and lambdas in a class body, and
 * finds the function whose code an edit changes. The match tests delegate to the function wrapper
 * kinds, so a value is judged alike in a module and in a class. The kind functions at the end tie
 * each test to its node type, and the nodes then search within the source lines of their own
 * definition.
 */
#include "tolcore/objects/classes/method_wrappers.hpp"

#include "tolcore/objects/classes/held_functions.hpp"
#include "tolcore/objects/classes/kind_changes.hpp"
#include "tolcore/objects/values/dispatch.hpp"
#include "tolcore/objects/values/function_wrappers.hpp"
#include "tolcore/objects/values/lambda.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

namespace {

// The function wrapper kinds' own tests, for the same values in a class.
bool hides_a_function(Kind&, py::handle key, py::handle value, Container* container) {
    return may_hide_a_function(value) && decorated_function_kind().accepts(key, value, container);
}

bool is_cached(Kind&, py::handle key, py::handle value, Container* container) {
    // A function or a class is never the cache's wrapper.
    if (PyFunction_Check(value.ptr()) || PyType_Check(value.ptr())) return false;
    return cached_function_kind().accepts(key, value, container);
}

bool holds_decorated_function(Kind&, py::handle key, py::handle value, Container* container) {
    return decorated_function_object_kind().accepts(key, value, container);
}

}  // namespace

// Most methods are plain, and this spares them the search.
bool may_hide_a_function(py::handle value) {
    if (!PyFunction_Check(value.ptr())) return false;
    // The closure is null for a function that closes over nothing. The references read here are
    // borrowed, so none is released.
    if (PyObject* closure = PyFunction_GET_CLOSURE(value.ptr())) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(closure); ++i) {
            // A cell is empty while its variable is unassigned, hence the null test.
            PyObject* held = PyCell_GET(PyTuple_GET_ITEM(closure, i));
            // One function in a cell is enough, even a mere helper that the method calls, so true
            // only means that the search is worth making.
            if (held && PyFunction_Check(held)) return true;
        }
    }
    // Reads the attribute dictionary without creating one; a function that was never given
    // attributes may have none.
    PyObject** names = _PyObject_GetDictPtr(value.ptr());
    if (!names || !*names) return false;
    if (PyDict_GetItemWithError(*names, pyutil::name<"__wrapped__">().ptr())) return true;
    // A null result above means either a missing key or a failed look-up, and only the error
    // indicator tells them apart.
    if (PyErr_Occurred()) throw py::error_already_set();
    return false;
}

py::object wrapped_function(const Function& owner, py::handle wrapper) {
    return find_wrapped_function(wrapper, definition_lines(owner.symbol(), owner.module().get()));
}

py::object DecoratedMethod::get_function() const {
    return wrapped_function(*this, py_obj);
}

py::object DecoratedMethodObject::get_function() const {
    py::object found =
        find_function_attribute(py_obj, key_text(key), definition_lines(symbol(), module().get()));
    if (!found) pyutil::raise(PyExc_RuntimeError, "Could not extract function from " + type_name());
    return found;
}

Actions DecoratedMethodObject::compare(const NodePtr& new_obj) {
    // Runs from the inside out: the method's own actions first, then the registry's, then those
    // for the held functions.
    return with_held_functions_update(
        *this, with_registry_update(*this, Method::compare(new_obj), new_obj), new_obj);
}

py::object DecoratedMethodObject::public_view() const {
    return to_public(public_api::view_class("DecoratedMethodObject"));
}

Actions LambdaMethod::compare(const NodePtr& new_obj) {
    auto fresh = std::dynamic_pointer_cast<LambdaMethod>(new_obj);
    // Must not return, since the next line dereferences the null pointer.
    if (!fresh) refuse_changed_kind(*this, *required_node(new_obj, "new_obj"));
    return compare_lambda_code(*this, *fresh, new_obj);
}

py::object LambdaMethod::public_view() const {
    return to_public(public_api::view_class("LambdaMethod"));
}

Kind& decorated_method_kind() {
    static Kind& k = declare_kind<DecoratedMethod>(method_kind(), "DecoratedMethod",
                                                   {.weight = 12, .matches = &hides_a_function});
    return k;
}

Kind& cached_method_kind() {
    // No value passes both this test and its parent kind's: that one requires a Python function,
    // this one refuses it.
    static Kind& k = declare_kind<CachedMethod>(decorated_method_kind(), "CachedMethod",
                                                {.weight = 30, .matches = &is_cached});
    return k;
}

Kind& decorated_method_object_kind() {
    // The static initialiser runs once, so both updates are declared before any caller sees the
    // kind.
    static Kind& k = []() -> Kind& {
        Kind& d = declare_kind<DecoratedMethodObject>(
            method_kind(), "DecoratedMethodObject",
            {.weight = 12, .matches = &holds_decorated_function});
        declare_registry_update<MethodRegistryUpdate>(d);
        declare_held_functions_update(d);
        return d;
    }();
    return k;
}

Kind& lambda_method_kind() {
    // The weight of the method kind plus 10, as the lambda kind weighs over the function kind.
    static Kind& k = declare_kind<LambdaMethod>(
        method_kind(), "LambdaMethod",
        {.weight = method_kind().match_weight() + 10, .matches = &is_lambda});
    return k;
}

}  // namespace tolcore::objects
