#include "tolcore/objects/classes/bound_methods.hpp"

#include "tolcore/objects/classes/class_kind.hpp"
#include "tolcore/objects/classes/method_wrappers.hpp"
#include "tolcore/objects/values/function_wrappers.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

namespace {

bool has_func(Kind&, py::handle, py::handle value, Container*) {
    return py::hasattr(value, pyutil::name<"__func__">());
}

// Only a function inside (the decorated and cached kinds know the wrappers): a classmethod
// over a property, or over another descriptor, has no function to update.
bool wraps_function(py::handle value) {
    return PyFunction_Check(value.attr(pyutil::name<"__func__">()).ptr());
}

bool is_class_method(Kind&, py::handle, py::handle value, Container*) {
    return PyObject_TypeCheck(value.ptr(), &PyClassMethod_Type) && wraps_function(value);
}

bool is_static_method(Kind&, py::handle, py::handle value, Container*) {
    return PyObject_TypeCheck(value.ptr(), &PyStaticMethod_Type) && wraps_function(value);
}

// A classmethod or staticmethod (of `Type`) whose function the function wrapper kind `Inner`
// accepts.
template <PyTypeObject* Type, Kind& (*Inner)()>
bool wraps(Kind&, py::handle key, py::handle value, Container* container) {
    return PyObject_TypeCheck(value.ptr(), Type) &&
           Inner().accepts(key, value.attr(pyutil::name<"__func__">()), container);
}

// A classmethod or staticmethod (of `Type`) over a function behind a wrapper, or over an object
// that a decorator returned holding the function (a `functools.partial`, a callable instance).
template <PyTypeObject* Type>
bool wraps_decorated(Kind& self, py::handle key, py::handle value, Container* container) {
    return wraps<Type, decorated_function_kind>(self, key, value, container) ||
           wraps<Type, decorated_function_object_kind>(self, key, value, container);
}

// The function behind the wrapper's `held` object: found through wrappers, else among the
// attributes of the object a decorator returned.
py::object function_behind(const Function& owner, py::handle held) {
    py::object found = wrapped_function(owner, held);
    if (PyFunction_Check(found.ptr())) return found;
    py::object kept = find_function_attribute(
        held, key_text(owner.key), definition_lines(owner.symbol(), owner.module().get()));
    return kept ? kept : found;
}

std::vector<Kind*> in_classes(Kind&) {
    return {&class_kind()};
}

}  // namespace

py::object BoundFunctionWrapper::get_function() const {
    return py_obj.attr(pyutil::name<"__func__">());
}

py::object DecoratedClassMethod::get_function() const {
    return function_behind(*this, BoundFunctionWrapper::get_function());
}

py::object DecoratedClassMethod::public_view() const {
    return to_public(public_api::view_class("ClassMethod"));
}

py::object CachedClassMethod::public_view() const {
    return to_public(public_api::view_class("CachedClassMethod"));
}

py::object DecoratedStaticMethod::get_function() const {
    return function_behind(*this, BoundFunctionWrapper::get_function());
}

py::object BoundFunctionWrapper::public_view() const {
    return to_public(public_api::view_class(kind().type_name));
}

Kind& bound_function_wrapper_kind() {
    static Kind& k = declare_kind<BoundFunctionWrapper>(
        method_kind(), "BoundFunctionWrapper", {.declared_abstract = true, .matches = &has_func});
    return k;
}

Kind& class_method_kind() {
    static Kind& k = declare_kind<ClassMethod>(
        bound_function_wrapper_kind(), "ClassMethod",
        {.weight = 15, .matches = &is_class_method, .container_class = &in_classes});
    return k;
}

Kind& static_method_kind() {
    static Kind& k = declare_kind<StaticMethod>(
        bound_function_wrapper_kind(), "StaticMethod",
        {.weight = 20, .matches = &is_static_method, .container_class = &in_classes});
    return k;
}

Kind& decorated_class_method_kind() {
    static Kind& k = declare_kind<DecoratedClassMethod>(
        class_method_kind(), "DecoratedClassMethod",
        {.weight = 30, .matches = &wraps_decorated<&PyClassMethod_Type>});
    return k;
}

Kind& cached_class_method_kind() {
    static Kind& k = declare_kind<CachedClassMethod>(
        decorated_class_method_kind(), "CachedClassMethod",
        {.weight = 40, .matches = &wraps<&PyClassMethod_Type, cached_function_kind>});
    return k;
}

Kind& decorated_static_method_kind() {
    static Kind& k = declare_kind<DecoratedStaticMethod>(
        static_method_kind(), "DecoratedStaticMethod",
        {.weight = 30, .matches = &wraps_decorated<&PyStaticMethod_Type>});
    return k;
}

Kind& cached_static_method_kind() {
    static Kind& k = declare_kind<CachedStaticMethod>(
        decorated_static_method_kind(), "CachedStaticMethod",
        {.weight = 40, .matches = &wraps<&PyStaticMethod_Type, cached_function_kind>});
    return k;
}

}  // namespace tolcore::objects
