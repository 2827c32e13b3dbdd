#include "tolcore/objects/base/live_functions.hpp"

#include "tolcore/objects/base/container.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

namespace {

// The namespace of a module node's value, or null when it has none that is a dict.
PyObject* namespace_of(const std::shared_ptr<BaseObject>& module) {
    if (!module) return nullptr;
    py::object names = py::getattr(module->py_obj, pyutil::name<"__dict__">(), py::none());
    return PyDict_Check(names.ptr()) ? names.ptr() : nullptr;
}

}  // namespace

py::object function_over(py::handle function, py::handle globals) {
    py::object made =
        pyutil::require_new(PyFunction_New(PyFunction_GET_CODE(function.ptr()), globals.ptr()));
    for (const char* name : {"__defaults__", "__kwdefaults__", "__name__", "__qualname__",
                             "__doc__", "__annotations__", "__module__"})
        py::setattr(made, name, function.attr(name));
    if (PyObject* closure = PyFunction_GET_CLOSURE(function.ptr()))
        pyutil::require(PyFunction_SetClosure(made.ptr(), closure));
    py::dict own = function.attr(pyutil::name<"__dict__">());
    if (!own.empty()) made.attr(pyutil::name<"__dict__">()).attr("update")(own);
    return made;
}

py::object over_live_globals(const Object& node, const Container& live) {
    if (!PyFunction_Check(node.py_obj.ptr())) return py::object();
    auto fresh_module = node.module();
    auto live_module = live.module();
    if (!fresh_module || !live_module || fresh_module->py_obj.is(live_module->py_obj))
        return py::object();
    PyObject* fresh_names = namespace_of(fresh_module);
    PyObject* live_names = namespace_of(live_module);
    if (!fresh_names || !live_names || PyFunction_GET_GLOBALS(node.py_obj.ptr()) != fresh_names)
        return py::object();
    return function_over(node.py_obj, live_names);
}

}  // namespace tolcore::objects
