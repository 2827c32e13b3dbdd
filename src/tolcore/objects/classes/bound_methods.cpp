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
