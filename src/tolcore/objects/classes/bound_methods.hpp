// The class-method and static-method kinds: a class attribute that is a classmethod or
// staticmethod object is a method whose function is the object's __func__, so a changed body
// goes into that function and the classmethod or staticmethod object stays on the class.
// `BoundFunctionWrapper` is their abstract base; the decorated and cached variants reach the
// function through a decorator's wrapper or an lru_cache wrapper.
#pragma once

#include "tolcore/objects/classes/method.hpp"

namespace tolcore::objects {

class BoundFunctionWrapper : public Method {
public:
    using Method::Method;
    py::object get_function() const override;
    py::object public_view() const override;
};

class ClassMethod : public BoundFunctionWrapper {
public:
    using BoundFunctionWrapper::BoundFunctionWrapper;
};
class StaticMethod : public BoundFunctionWrapper {
public:
    using BoundFunctionWrapper::BoundFunctionWrapper;
};

// The decorated and cached variants: the function inside `__func__`'s wrapper.
class DecoratedClassMethod : public ClassMethod {
public:
    using ClassMethod::ClassMethod;
    py::object get_function() const override;
    py::object public_view() const override;  // a ClassMethod's: it has no view of its own
};
class CachedClassMethod : public DecoratedClassMethod {
public:
    using DecoratedClassMethod::DecoratedClassMethod;
    py::object public_view() const override;
};
class DecoratedStaticMethod : public StaticMethod {
public:
    using StaticMethod::StaticMethod;
    py::object get_function() const override;
};
class CachedStaticMethod : public DecoratedStaticMethod {
public:
    using DecoratedStaticMethod::DecoratedStaticMethod;
};

Kind& bound_function_wrapper_kind();
Kind& class_method_kind();
Kind& static_method_kind();
Kind& decorated_class_method_kind();
Kind& cached_class_method_kind();
Kind& decorated_static_method_kind();
Kind& cached_static_method_kind();

}  // namespace tolcore::objects
