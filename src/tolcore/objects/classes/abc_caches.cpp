#include "tolcore/objects/classes/abc_caches.hpp"

#include <string>

#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/classes/class_kind.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

bool changes_subclass_answers(const Actions& actions) {
    for (const ActionPtr& action : actions) {
        if (!action->obj || !as_class(action->obj->parent())) continue;
        const std::string& kind = action->name();
        if (kind == "Add" || kind == "Delete") return true;
        const std::string& member = action->obj->name;
        if (member == "__subclasshook__" || member == "__instancecheck__" ||
            member == "__subclasscheck__")
            return true;
    }
    return false;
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
