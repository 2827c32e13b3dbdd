#include "tolcore/objects/base/implicit_attributes.hpp"

#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/errors.hpp"

namespace tolcore::objects {

namespace {

constexpr const char* kDoc = "__doc__";
constexpr const char* kHash = "__hash__";
constexpr const char* kAbstract = "__abstractmethods__";
constexpr const char* kAll[] = {kDoc, kHash, kAbstract};

// The attributes of this kind that `fresh` decides: its docstring always; for a class, the
// abstract methods that an ABCMeta class finds, and its `__hash__` unless its body defines one
// (a member then, compared as members are).
std::vector<const char*> implicit_names(const Container& fresh) {
    if (!PyType_Check(fresh.py_obj.ptr())) return {kDoc};
    if (fresh.children.contains(kHash)) return {kDoc, kAbstract};
    return {kDoc, kHash, kAbstract};
}

bool same_entry(const py::object& a, const py::object& b) {
    if (!a || !b) return !a && !b;
    return a.is(b) || user_values_equal(a, b);
}

}  // namespace

bool implicit_attributes_differ(const Container& live, const Container& fresh) {
    for (const char* name : implicit_names(fresh)) {
        py::str key(name);
        if (!same_entry(own_attribute(live.py_obj, key), own_attribute(fresh.py_obj, key)))
            return true;
    }
    return false;
}

void UpdateImplicit::post_init() {
    ObjectUpdate::post_init();
    for (const char* name : kAll) {
        py::str key(name);
        if (py::object value = own_attribute(obj->py_obj, key)) saved_attributes[key] = value;
    }
}

void UpdateImplicit::execute(py::list actions) {
    record(actions);
    py::object live = obj->py_obj;
    for (const char* name : implicit_names(*as_container(new_obj))) {
        py::str key(name);
        if (py::object value = own_attribute(new_obj->py_obj, key))
            py::setattr(live, key, value);
        else if (own_attribute(live, key))
            py::delattr(live, key);
    }
}

void UpdateImplicit::rollback() {
    py::object live = obj->py_obj;
    for (const char* name : kAll) {
        py::str key(name);
        if (saved_attributes.contains(key))
            py::setattr(live, key, saved_attributes[key]);
        else if (own_attribute(live, key))
            py::delattr(live, key);
    }
}

}  // namespace tolcore::objects
