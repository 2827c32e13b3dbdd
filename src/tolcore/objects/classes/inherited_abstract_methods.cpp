#include "tolcore/objects/classes/inherited_abstract_methods.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "tolcore/objects/base/deep_update.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/classes/class_kind.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

namespace {

bool is_abstract(py::handle value) {
    if (!value) return false;
    // The flag that `abc.abstractmethod` sets, and the descriptors that wrap such a function
    // (a property, a classmethod) answer.
    py::object flag = user_attribute(value, pyutil::name<"__isabstractmethod__">());
    return flag && flag.ptr() == Py_True;
}

// The live class whose member the action changes in a way that may change what its subclasses
// leave abstract, or null: a member added or deleted, or one whose new version is abstract where
// the live one is concrete or the other way round.
py::object changed_owner(const Action& action) {
    if (!action.obj) return py::object();
    if (auto add = dynamic_cast<const ObjectAdd*>(&action))
        return add->parent && as_class(add->parent) ? py::object(add->parent->py_obj)
                                                    : py::object();
    std::shared_ptr<Class> owner = as_class(action.obj->parent());
    if (!owner) return py::object();
    if (dynamic_cast<const BaseDelete*>(&action)) return owner->py_obj;
    // A member changed in place, or replaced by its new version (a decorator added).
    NodePtr replacement;
    if (auto update = dynamic_cast<const BaseUpdate*>(&action)) replacement = update->new_obj;
    if (auto deep = dynamic_cast<const DeepUpdate*>(&action)) replacement = deep->new_obj;
    if (!replacement || is_abstract(action.obj->py_obj) == is_abstract(replacement->py_obj))
        return py::object();
    return owner->py_obj;
}

}  // namespace

void InheritedAbstractMethods::note(const Actions& actions) {
    noted_.clear();
    if (!pyutil::loaded_module("abc")) return;  // no class was made by ABCMeta
    std::vector<std::pair<py::object, py::set>> owners;
    for (const ActionPtr& action : actions) {
        py::object owner = changed_owner(*action);
        if (!owner || !PyType_Check(owner.ptr())) continue;
        auto found = std::find_if(owners.begin(), owners.end(),
                                  [&](const auto& entry) { return entry.first.is(owner); });
        if (found == owners.end()) found = owners.insert(owners.end(), {owner, py::set()});
        found->second.add(py::str(action->obj->name));
    }
    std::unordered_map<PyObject*, size_t> index;
    for (auto& [owner, names] : owners)
        for (py::object& sub : live_subclasses(owner)) {
            auto [at, fresh] = index.emplace(sub.ptr(), noted_.size());
            if (fresh) {
                py::object own = own_attribute(sub, pyutil::name<"__abstractmethods__">());
                if (!own) {  // not made by ABCMeta
                    index.erase(at);
                    continue;
                }
                noted_.push_back({std::move(sub), std::move(own), py::set()});
            }
            for (py::handle name : names) noted_[at->second].names.add(name);
        }
}

void InheritedAbstractMethods::find_anew() {
    if (noted_.empty()) return;
    // A class's method resolution order is longer than each of its bases': in that order each
    // class reads what its bases hold now, also one found under two changed classes.
    std::vector<std::pair<size_t, size_t>> order;
    for (size_t i = 0; i < noted_.size(); ++i)
        order.emplace_back(py::len(noted_[i].cls.attr(pyutil::name<"__mro__">())), i);
    std::stable_sort(order.begin(), order.end());
    py::handle abstract_methods = pyutil::name<"__abstractmethods__">();
    for (const auto& [length, i] : order) {
        Noted& entry = noted_[i];
        py::object held = own_attribute(entry.cls, abstract_methods);
        if (!held) continue;
        py::set found(held);
        // As ABCMeta finds them: a name of the class's own namespace by its own value, another
        // when a base leaves it abstract and the class's attribute of that name is abstract.
        for (py::handle name : entry.names) {
            pyutil::require(PySet_Discard(found.ptr(), name.ptr()));
            py::object own = own_attribute(entry.cls, name);
            bool abstract = false;
            if (own) {
                abstract = is_abstract(own);
            } else if (is_abstract(user_attribute(entry.cls, name))) {
                for (py::handle base : entry.cls.attr(pyutil::name<"__bases__">())) {
                    py::object of_base = user_attribute(base, abstract_methods);
                    if (of_base && PyAnySet_Check(of_base.ptr()) &&
                        pyutil::require(PySet_Contains(of_base.ptr(), name.ptr())) == 1) {
                        abstract = true;
                        break;
                    }
                }
            }
            if (abstract) found.add(name);
        }
        if (!found.equal(py::set(held)))
            py::setattr(entry.cls, abstract_methods, py::frozenset(found));
    }
}

void InheritedAbstractMethods::restore() {
    for (auto it = noted_.rbegin(); it != noted_.rend(); ++it)
        py::setattr(it->cls, pyutil::name<"__abstractmethods__">(), it->before);
    noted_.clear();
}

}  // namespace tolcore::objects
