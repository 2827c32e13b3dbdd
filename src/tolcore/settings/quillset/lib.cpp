/*
 * Holds the pointer to the current set of library classes, along with the small attribute,
 * exception and type helpers that the other modules share.
 */
#include "tolcore/settings/quillset/lib.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::settings::quillset {

namespace {
Lib* current = nullptr;
}

void new_lib() {
    current = new Lib();
}

Lib& lib() {
    // The first caller gets a set even if none was started. A later new_lib only moves the
    // pointer, so references taken earlier stay valid but refer to the older set.
    if (!current) new_lib();
    return *current;
}

py::object raw_get(py::handle obj, py::handle name) {
    return pyutil::require_new(PyObject_GenericGetAttr(obj.ptr(), name.ptr()));
}

void raw_set(py::handle obj, py::handle name, py::handle value) {
    pyutil::require(PyObject_GenericSetAttr(obj.ptr(), name.ptr(), value.ptr()));
}

py::object super_attr(py::handle cls, py::handle self, const char* name) {
    return pyutil::import_module("builtins").attr("super")(cls, self).attr(name);
}

py::object exception_object(py::error_already_set& e) {
    py::object value = e.value();
    // A traceback already on the exception is kept; the caught one is attached only where there is
    // none.
    if (e.trace() && value && PyExceptionInstance_Check(value.ptr())) {
        py::object tb = py::reinterpret_steal<py::object>(PyException_GetTraceback(value.ptr()));
        if (!tb) PyException_SetTraceback(value.ptr(), e.trace().ptr());
    }
    return value;
}

py::str type_name(py::handle type) {
    if (py::hasattr(type, "__name__")) return py::str(type.attr("__name__"));
    return py::repr(type);
}

bool is_instance(py::handle obj, py::handle cls) {
    // The cast below is valid only for a type object, hence this test first.
    if (PyType_Check(cls.ptr()) &&
        PyObject_TypeCheck(obj.ptr(), reinterpret_cast<PyTypeObject*>(cls.ptr())))
        return true;
    return py::isinstance(obj, cls);
}

py::dict annotations(std::initializer_list<std::pair<const char*, py::object>> items) {
    py::dict d;
    for (auto& [name, value] : items) d[name] = value;
    return d;
}

}  // namespace tolcore::settings::quillset
