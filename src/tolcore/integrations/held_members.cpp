#include "tolcore/integrations/held_members.hpp"

#include <string>

#include "tolcore/objects/base/services.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/utils/anonymizer.hpp"

namespace tolcore::integrations {

void HeldMemberObject::refuse(const char* how) const {
    py::dict info;
    info["reason"] = std::string(held_as()) + " " + how;
    info["member"] = utils::anonymize_dotted(py::str(fullname()));
    objects::raise_reload_failure(info, py::str(fullname()));
}

objects::Actions HeldMemberObject::compare(const objects::NodePtr& new_obj) {
    if (!objects::bound_by_statements(*this)) return {};
    if (objects::kept_by_its_statements(*this, *objects::as_object(new_obj))) return {};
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
    py::object module = pyutil::loaded_module(module_name);
    if (!module) return false;
    py::object type = py::getattr(module, class_name, py::none());
    return PyType_Check(type.ptr()) &&
           PyObject_TypeCheck(value.ptr(), reinterpret_cast<PyTypeObject*>(type.ptr()));
}

}  // namespace tolcore::integrations
