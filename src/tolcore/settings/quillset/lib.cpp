#include "tolcore/settings/quillset/lib.hpp"

#include <unordered_map>

namespace tolcore::settings::quillset {

namespace {
Lib* current = nullptr;
}

void new_lib() {
    current = new Lib();
}

Lib& lib() {
    if (!current) new_lib();
    return *current;
}

py::handle interned(const char* literal) {
    // Deliberately leaked: the strings live as long as the interpreter.
    static auto* names = new std::unordered_map<const char*, PyObject*>();
    auto it = names->find(literal);
    if (it != names->end()) return it->second;
    PyObject* name = PyUnicode_InternFromString(literal);
    if (!name) throw py::error_already_set();
    names->emplace(literal, name);
    return name;
}

py::object raw_get(py::handle obj, py::handle name) {
    PyObject* r = PyObject_GenericGetAttr(obj.ptr(), name.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object raw_get(py::handle obj, const char* name) {
    return raw_get(obj, interned(name));
}

void raw_set(py::handle obj, py::handle name, py::handle value) {
    if (PyObject_GenericSetAttr(obj.ptr(), name.ptr(), value.ptr()) != 0)
        throw py::error_already_set();
}

void raw_set(py::handle obj, const char* name, py::handle value) {
    raw_set(obj, interned(name), value);
}

bool truthy(py::handle obj) {
    int r = PyObject_IsTrue(obj.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

bool is_instance(py::handle obj, py::handle cls) {
    int r = PyObject_IsInstance(obj.ptr(), cls.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

py::object super_attr(py::handle cls, py::handle self, const char* name) {
    return py::module_::import("builtins").attr("super")(cls, self).attr(name);
}

py::object exception_object(py::error_already_set& e) {
    py::object value = e.value();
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

py::dict annotations(std::initializer_list<std::pair<const char*, py::object>> items) {
    py::dict d;
    for (auto& [name, value] : items) d[name] = value;
    return d;
}

}  // namespace tolcore::settings::quillset
