#include "tolcore/objects/classes/inherited_abstract_methods.hpp"

#include <algorithm>
#include <unordered_set>

#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/classes/class_kind.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

void InheritedAbstractMethods::note(const Actions& actions) {
    noted_.clear();
    if (!pyutil::loaded_module("abc")) return;  // no class was made by ABCMeta
    std::unordered_set<PyObject*> changed, seen;
    for (const ActionPtr& action : actions) {
        // A member whose text only moved is the same member.
        if (!action->obj || action->name() == "Move") continue;
        std::shared_ptr<Class> owner = as_class(action->obj->parent());
        if (!owner || !PyType_Check(owner->py_obj.ptr())) continue;
        if (!changed.insert(owner->py_obj.ptr()).second) continue;
        for (py::object& sub : live_subclasses(owner->py_obj)) {
            py::object own = own_attribute(sub, pyutil::name<"__abstractmethods__">());
            if (!own || !seen.insert(sub.ptr()).second) continue;  // not made by ABCMeta
            noted_.emplace_back(std::move(sub), std::move(own));
        }
    }
}

void InheritedAbstractMethods::find_anew() {
    if (noted_.empty()) return;
    // A class's method resolution order is longer than each of its bases': in that order each
    // class reads what its bases hold now, also one found under two changed classes.
    std::vector<std::pair<size_t, size_t>> order;
    for (size_t i = 0; i < noted_.size(); ++i)
        order.emplace_back(py::len(noted_[i].first.attr(pyutil::name<"__mro__">())), i);
    std::stable_sort(order.begin(), order.end());
    py::object update = pyutil::import_module("abc").attr("update_abstractmethods");
    for (const auto& [length, index] : order) update(noted_[index].first);
}

void InheritedAbstractMethods::restore() {
    for (auto it = noted_.rbegin(); it != noted_.rend(); ++it)
        py::setattr(it->first, pyutil::name<"__abstractmethods__">(), it->second);
    noted_.clear();
}

}  // namespace tolcore::objects
