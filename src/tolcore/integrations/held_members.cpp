#include "tolcore/integrations/held_members.hpp"

#include <string>
#include <unordered_map>

#include "tolcore/objects/base/services.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::integrations {

void HeldMemberObject::refuse(const char* how) const {
    objects::refuse_member(std::string(held_as()) + " " + how, *this);
}

objects::Actions HeldMemberObject::compare(const objects::NodePtr& new_obj) {
    if (!objects::bound_by_statements(*this)) return {};
    // A definition added under its decorator (`@app.before_request`) registers with the live
    // value, which the framework refuses once it runs: the save is refused as a change. A
    // function the member was given (`Column(default=new_status)`) whose body a save edits
    // changes nothing the framework holds: the member calls it, with its new code.
    if (objects::kept_by_its_statements(*this, *objects::as_object(new_obj),
                                        /*decorators_count=*/true, /*held_in_place=*/true))
        return {};
    refuse("changed");
}

objects::Actions HeldMemberObject::add_actions(const objects::ContainerPtr&) {
    if (!objects::bound_by_statements(*this)) return {};
    refuse("added");
}

objects::Actions HeldMemberObject::delete_actions() {
    if (!objects::bound_by_statements(*this)) return {};
    refuse("removed");
}

bool instance_of_loaded(py::handle value, const char* module_name, const char* class_name) {
    // Asked for every member of every class a tree holds: a framework's class, once found, is
    // kept (it lives as long as its module, which nothing unloads).
    static std::unordered_map<std::string, PyObject*> found;
    std::string key = std::string(module_name) + ":" + class_name;
    auto at = found.find(key);
    if (at == found.end()) {
        py::object module = pyutil::loaded_module(module_name);
        if (!module) return false;
        py::object type = py::getattr(module, class_name, py::none());
        if (!PyType_Check(type.ptr())) return false;
        at = found.emplace(std::move(key), type.release().ptr()).first;
    }
    return PyObject_TypeCheck(value.ptr(), reinterpret_cast<PyTypeObject*>(at->second));
}

}  // namespace tolcore::integrations
