#include "tolcore/objects/classes/abc_caches.hpp"

#include <string>
#include <vector>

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
    py::object subclasses_of =
        py::handle(reinterpret_cast<PyObject*>(&PyType_Type)).attr("__subclasses__");
    // Every class of the process, each once (a class with several bases is found under each).
    py::set seen;
    std::vector<py::object> pending{
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type))};
    while (!pending.empty()) {
        py::object cls = std::move(pending.back());
        pending.pop_back();
        if (has_type(cls, meta)) clear(cls);
        for (py::handle sub : subclasses_of(cls)) {
            if (seen.contains(sub)) continue;
            seen.add(sub);
            pending.push_back(py::reinterpret_borrow<py::object>(sub));
        }
    }
}

}  // namespace tolcore::objects
