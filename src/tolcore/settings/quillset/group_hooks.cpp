/*
 * Implements attribute reads and writes on a settings group as two C-level functions wrapped as
 * Python methods. Each unpacks its arguments, takes its Lib from the capsule bound to the method,
 * and passes a ready variable on to _get_value or _set_value. Inside the hooks, the generic object
 * lookup is used wherever the variable object itself is needed or the hook would otherwise call
 * itself. C++ exceptions stop at the two entry functions, which turn them into Python errors.
 */
#include "tolcore/settings/quillset/group_hooks.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/fastcall.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/settings/quillset/variables.hpp"

namespace tolcore::settings::quillset {

using namespace pybind11::literals;
using pyutil::name;

namespace {

// The data of each hook is a capsule of the Lib that was current when the class was made.
const Lib* lib_of(PyObject* capsule) {
    // The capsule is made without a name, so the null name matches. On failure this returns null
    // with a Python error set, which is why the callers can simply return null.
    return static_cast<const Lib*>(PyCapsule_GetPointer(capsule, nullptr));
}

py::capsule lib_capsule(const Lib& L) {
    // The capsule has no destructor: it only points to the Lib, which is never freed.
    return py::capsule(static_cast<void*>(const_cast<Lib*>(&L)));
}

PyObject* group_getattribute(PyObject* data, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    PyObject* a[2];
    if (!pyutil::bind_arguments("__getattribute__", args, nargs, kwnames, {"self", "item"}, 2, a))
        return nullptr;
    const Lib* L = lib_of(data);
    if (!L) return nullptr;
    // PyObject_GetAttr would enter this hook again without end.
    PyObject* found = PyObject_GenericGetAttr(a[0], a[1]);
    if (!found) return nullptr;
    try {
        py::object obj = py::reinterpret_steal<py::object>(found);
        if (is_ready_var(obj, *L)) return obj.attr(name<"_get_value">())().release().ptr();
        return obj.release().ptr();
    } catch (...) {
        pyutil::set_error_from_current_exception();
        return nullptr;
    }
}

// A missing attribute: PyObject_GetAttr failed with AttributeError (which is cleared); other
// errors propagate.
bool has_attribute(py::handle obj, py::handle key) {
    // This lookup runs the read hook, so for a ready variable its value is fetched before the
    // assignment goes on.
    PyObject* r = PyObject_GetAttr(obj.ptr(), key.ptr());
    if (r) {
        Py_DECREF(r);
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

// The group's own `_ready` flag, false while it has none (during its set-up).
bool group_is_ready(py::handle self) {
    PyObject* flag = PyObject_GenericGetAttr(self.ptr(), name<"_ready">().ptr());
    if (flag) return pyutil::truth(py::reinterpret_steal<py::object>(flag));
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

void group_setattr(py::object self, py::object key, py::object value, const Lib& L) {
    if (!has_attribute(self, key)) {
        // During set-up a new name such as _children is simply created; once _ready is true, the
        // same kind of assignment is refused.
        if (group_is_ready(self))
            pyutil::raise(L.UndefinedVarError("parent_fullname"_a = self.attr(name<"_fullname">()),
                                              "var_name"_a = key));
        raw_set(self, key, value);
        return;
    }
    // The raw lookup yields the variable object, whereas the read hook would yield its value,
    // which has no _set_value.
    py::object obj = raw_get(self, key);
    if (is_ready_var(obj, L))
        obj.attr(name<"_set_value">())(value);
    else
        raw_set(self, key, value);
}

PyObject* group_setattr_fast(PyObject* data, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    PyObject* a[3];
    if (!pyutil::bind_arguments("__setattr__", args, nargs, kwnames, {"self", "key", "value"}, 3,
                                a))
        return nullptr;
    const Lib* L = lib_of(data);
    if (!L) return nullptr;
    try {
        group_setattr(py::reinterpret_borrow<py::object>(a[0]),
                      py::reinterpret_borrow<py::object>(a[1]),
                      py::reinterpret_borrow<py::object>(a[2]), *L);
    } catch (...) {
        pyutil::set_error_from_current_exception();
        return nullptr;
    }
    Py_RETURN_NONE;
}

}  // namespace

py::object group_getattribute_method(py::handle module, const Lib& L) {
    return pyutil::fast_method(module, "__getattribute__", &group_getattribute, nullptr,
                               lib_capsule(L));
}

py::object group_setattr_method(py::handle module, const Lib& L) {
    return pyutil::fast_method(module, "__setattr__", &group_setattr_fast, nullptr, lib_capsule(L));
}

}  // namespace tolcore::settings::quillset
