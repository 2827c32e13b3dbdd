#include "tolcore/objects/base/partials.hpp"

#include "tolcore/compat.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::objects {

namespace {

// The interpreter's partial type, looked up on first use and kept: the value comparison asks
// for it of every value with an attribute mapping.
pyutil::LazyValue partial_type;

py::object make_partial_type(py::module_&) {
    return pyutil::import_module("functools").attr("partial");
}

// A function whose qualified name is not its code's took it from the function it wraps (a
// `functools.wraps` wrapper): it is no definition of the module, which its update keeps up to
// date, but a value a call made.
bool took_its_name(py::handle function) {
    PyCodeObject* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(function.ptr()));
    return !user_values_equal(function.attr("__qualname__"), compat::code_qualname(code));
}

bool same_function(py::handle a, py::handle b) {
    if (a.is(b)) return true;
    if (!PyFunction_Check(a.ptr()) || !PyFunction_Check(b.ptr())) return false;
    for (const char* name : {"__module__", "__qualname__"})
        if (!user_values_equal(a.attr(name), b.attr(name))) return false;
    // Two wrappers of one name are the same when they do the same: a save that made the
    // decorated function anew (`@tagged("b")` for `@tagged("a")`) gives the partial the new one.
    if (took_its_name(a) || took_its_name(b)) return same_made_function(a, b);
    return true;
}

}  // namespace

bool is_partial(py::handle value) {
    return has_type(value, partial_type.get());
}

void declare_partial_type(py::module_& m) {
    partial_type.declare(m, "_partial", &make_partial_type);
}

bool same_partial(py::handle live, py::handle fresh) {
    return same_function(live.attr("func"), fresh.attr("func")) &&
           user_values_equal(live.attr("args"), fresh.attr("args")) &&
           user_values_equal(live.attr("keywords"), fresh.attr("keywords"));
}

void call_live_function(py::handle partial, Container& container) {
    py::object function = partial.attr("func");
    if (!PyFunction_Check(function.ptr())) return;
    py::object module = container.module() ? container.module()->py_obj : py::object();
    if (!module) return;
    py::object globals = module.attr("__dict__");
    if (py::object(function.attr("__globals__")).is(globals)) return;
    if (!user_values_equal(function.attr("__module__"), module.attr("__name__"))) return;
    NodePtr found = container.lookup(py::str(function.attr("__name__")).cast<std::string>());
    if (!found) return;
    // A decorated function that this reload made anew already binds its new wrapper (whose
    // globals are its decorator's module's).
    py::object target = found->py_obj;
    auto named = std::dynamic_pointer_cast<Object>(found);
    if (ContainerPtr holder = named ? named->parent() : nullptr)
        if (py::object now = holder->bound_child_value(*named)) target = now;
    if (!PyFunction_Check(target.ptr()) ||
        !(py::object(target.attr("__globals__")).is(globals) || took_its_name(target)))
        return;
    py::object own = attribute_mapping(partial);
    partial.attr("__setstate__")(py::make_tuple(target, partial.attr("args"),
                                                partial.attr("keywords"),
                                                own ? own : py::object(py::none())));
}

}  // namespace tolcore::objects
