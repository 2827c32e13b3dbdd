#include "tolcore/objects/classes/bound_methods.hpp"

#include "tolcore/objects/classes/class_kind.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

namespace {

bool has_func(Kind&, py::handle, py::handle value, Container*) {
    return py::hasattr(value, pyutil::name<"__func__">());
}

bool is_lru_cache(py::handle value) {
    py::object wrapper = py::module_::import("functools").attr("_lru_cache_wrapper");
    return pyutil::require(PyObject_IsInstance(value.ptr(), wrapper.ptr())) == 1;
}

// Only a function, or a wrapper the kinds know, inside: a classmethod over a property (or
// another descriptor) has no function to update.
bool wraps_known_callable(py::handle value) {
    py::object inner = value.attr(pyutil::name<"__func__">());
    return PyFunction_Check(inner.ptr()) || is_lru_cache(inner);
}

bool is_class_method(Kind&, py::handle, py::handle value, Container*) {
    return PyObject_TypeCheck(value.ptr(), &PyClassMethod_Type) && wraps_known_callable(value);
}

bool is_static_method(Kind&, py::handle, py::handle value, Container*) {
    return PyObject_TypeCheck(value.ptr(), &PyStaticMethod_Type) && wraps_known_callable(value);
}

std::vector<Kind*> in_classes(Kind&) {
    return {&class_kind()};
}

}  // namespace

py::object BoundFunctionWrapper::get_function() const {
    return py_obj.attr(pyutil::name<"__func__">());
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

}  // namespace tolcore::objects
