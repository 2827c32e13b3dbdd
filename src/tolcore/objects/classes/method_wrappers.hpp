// The method kinds of a method hidden inside a wrapper, and of a lambda in a class body:
//   DecoratedMethod        a function that keeps the decorated function inside it,
//   CachedMethod           the wrapper that functools.lru_cache returns,
//   DecoratedMethodObject  an object that a decorator returned, holding the function,
//   LambdaMethod           a lambda bound in a class body.
// The function inside is found as the function wrapper kinds find it (function_wrappers.hpp);
// a changed body gives it its new code in place, and the wrapper on the class stays.
#pragma once

#include "tolcore/objects/classes/method.hpp"

namespace tolcore::objects {

class DecoratedMethod : public Method {
public:
    using Method::Method;
    py::object get_function() const override;
};

class CachedMethod : public DecoratedMethod {
public:
    using DecoratedMethod::DecoratedMethod;
};

class DecoratedMethodObject : public Method {
public:
    using Method::Method;
    // RuntimeError "Could not extract function from DecoratedMethodObject" when the object holds
    // none (never for a node the tree built: the kind accepts only objects that do).
    py::object get_function() const override;
    // The method's own comparison, then, for a singledispatchmethod, its registry's
    // (values/dispatch.hpp).
    Actions compare(const NodePtr& new_obj) override;
    py::object public_view() const override;
};

class LambdaMethod : public Method {
public:
    using Method::Method;
    // An Update when the two lambdas differ (a lambda has no decorators and moves with its
    // statement), or a rebinding when its free variables changed.
    Actions compare(const NodePtr& new_obj) override;
    py::object public_view() const override;
};

Kind& decorated_method_kind();
Kind& cached_method_kind();
Kind& decorated_method_object_kind();
Kind& lambda_method_kind();

// Whether a function could hide another: a cell of its closure holds a function, or it records
// one as __wrapped__ (a cheap test before the search).
bool may_hide_a_function(py::handle value);

// The function inside a wrapper that a member node of `owner`'s source holds.
py::object wrapped_function(const Function& owner, py::handle wrapper);

}  // namespace tolcore::objects
