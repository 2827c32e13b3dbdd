#include "tolcore/objects/classes/abc_caches.hpp"

#include <string>

#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/classes/class_kind.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

namespace {

bool is_check_name(const std::string& member) {
    return member == "__subclasshook__" || member == "__instancecheck__" ||
           member == "__subclasscheck__";
}

// Whether the module's namespace `names` binds an abstract class, or a metaclass derived from
// ABCMeta, whose own `__subclasshook__`, `__instancecheck__` or `__subclasscheck__` is a
// function of the module: its answers may read what else the module binds (a tuple of required
// methods, a helper function), so any change of the module may change them. typing's own hook of
// a protocol reads only the protocol's members.
bool binds_own_subclass_checks(py::handle names, py::handle meta) {
    auto* meta_type = reinterpret_cast<PyTypeObject*>(meta.ptr());
    py::list values = pyutil::require_new(PyDict_Values(names.ptr()));
    for (py::handle value : values) {
        if (!PyType_Check(value.ptr())) continue;
        if (!has_type(value, meta) &&
            !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(value.ptr()), meta_type))
            continue;
        for (py::handle name :
             {pyutil::name<"__subclasshook__">(), pyutil::name<"__instancecheck__">(),
              pyutil::name<"__subclasscheck__">()}) {
            py::object check = own_attribute(value, name);
            if (check && (Py_IS_TYPE(check.ptr(), &PyClassMethod_Type) ||
                          Py_IS_TYPE(check.ptr(), &PyStaticMethod_Type)))
                check = check.attr("__func__");
            if (check && PyFunction_Check(check.ptr()) &&
                PyFunction_GetGlobals(check.ptr()) == names.ptr())
                return true;
        }
    }
    return false;
}

}  // namespace

bool changes_subclass_answers(const Actions& actions, py::handle module) {
    py::object abc = pyutil::loaded_module("abc");
    if (!abc) return false;
    py::object meta = abc.attr("ABCMeta");
    for (const ActionPtr& action : actions) {
        if (!action->obj) continue;
        const std::string& kind = action->name();
        // What a class's text makes besides its members, or its decorator generates for it: a
        // protocol's annotations are members it asks for (`name: str`), the `__hash__` that an
        // `__eq__` implies or that a dataclass's options make decides `Hashable`.
        if (kind == "UpdateImplicit" || kind == "UpdateAttrs") {
            if (as_class(action->obj)) return true;
            continue;
        }
        if (!as_class(action->obj->parent())) continue;
        if (kind == "Add" || kind == "Delete" || is_check_name(action->obj->name)) return true;
    }
    // Also when nothing of the module changed: it is updated because a name that it imported
    // changed in another module (`from config import REQUIRED`).
    py::object names = attribute_mapping(module);
    return names && PyDict_Check(names.ptr()) && binds_own_subclass_checks(names, meta);
}

void clear_abc_caches() {
    py::object abc = pyutil::loaded_module("abc");
    if (!abc) return;
    py::object meta = abc.attr("ABCMeta");
    py::object clear = meta.attr("_abc_caches_clear");
    py::handle object = reinterpret_cast<PyObject*>(&PyBaseObject_Type);
    for (const py::object& cls : live_subclasses(object))
        if (has_type(cls, meta)) clear(cls);
    // A single-dispatch function that dispatches on an abstract class keeps the implementation
    // it chose for each class until the abstract classes' cache token changes, which only a
    // registration does: one of a scratch class with a scratch abstract class, both let go at
    // once, makes them choose anew.
    py::handle type = reinterpret_cast<PyObject*>(&PyType_Type);
    py::object scratch_abc = meta(py::str("_ScratchAbstract"), py::tuple(), py::dict());
    scratch_abc.attr("register")(type(py::str("_Scratch"), py::tuple(), py::dict()));
}

}  // namespace tolcore::objects
