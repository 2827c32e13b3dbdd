#include "tolcore/settings/quillset/bound_vars.hpp"

#include "tolcore/compat.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::settings::quillset {

using pyutil::name;

namespace {

using Stamp = std::vector<std::pair<PyTypeObject*, unsigned int>>;

// `dict[name]` into `found` (null when absent); false when the lookup itself failed.
bool dict_item(PyObject* dict, PyObject* key, PyObject*& found) {
    found = PyDict_GetItemWithError(dict, key);
    if (found || !PyErr_Occurred()) return true;
    PyErr_Clear();
    return false;
}

// The first class on the MRO of `type` whose dict has `key`: its object in `found`, or null.
bool class_item(PyObject* type, PyObject* key, PyObject*& found) {
    PyObject* mro = compat::type_mro(reinterpret_cast<PyTypeObject*>(type));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        PyObject* dict =
            compat::type_dict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)));
        if (!dict_item(dict, key, found)) return false;
        if (found) return true;
    }
    found = nullptr;
    return true;
}

// `entry` of an MRO has no `__dict__` slot that the interpreter made for that very class.
bool replaces_dict(PyObject* entry) {
    if (!PyType_Check(entry)) return true;
    PyObject* dict = compat::type_dict(reinterpret_cast<PyTypeObject*>(entry));
    if (!dict) return true;
    PyObject* d = nullptr;
    if (!dict_item(dict, name<"__dict__">().ptr(), d)) return true;
    if (!d) return false;
    if (!Py_IS_TYPE(d, &PyGetSetDescr_Type)) return true;
    if (PyDescr_TYPE(d) != reinterpret_cast<PyTypeObject*>(entry)) return true;
    const int same = PyUnicode_Compare(PyDescr_NAME(d), name<"__dict__">().ptr());
    if (same == -1 && PyErr_Occurred()) PyErr_Clear();
    return same != 0;
}

// Every class of the MRO has a `__dict__` of its own only where the interpreter made that slot
// for the class itself.
bool own_dicts(PyObject* mro) {
    if (!mro || !PyTuple_Check(mro)) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i)
        if (replaces_dict(PyTuple_GET_ITEM(mro, i))) return false;
    return true;
}

// `type` is a class whose MRO classes and their metaclasses keep the interpreter's own
// `__dict__` and whose metaclasses use type's attribute lookup.
bool ordinary_classes(PyObject* type) {
    PyObject* mro = compat::type_mro(reinterpret_cast<PyTypeObject*>(type));
    if (!own_dicts(mro)) return false;
    void* type_getattro = PyType_GetSlot(&PyType_Type, Py_tp_getattro);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        PyTypeObject* meta = Py_TYPE(PyTuple_GET_ITEM(mro, i));
        if (PyType_GetSlot(meta, Py_tp_getattro) != type_getattro ||
            !own_dicts(compat::type_mro(meta)))
            return false;
    }
    return true;
}

bool valid_tag(PyTypeObject* type) {
    return compat::type_version_tag(type) != 0;
}

// The version tags of `type` and of the metaclass of each class of its MRO; false where one of
// them has no valid tag.
bool layout_stamp(PyTypeObject* type, Stamp& out) {
    PyObject* mro = compat::type_mro(type);
    if (!mro || !PyTuple_Check(mro) || !valid_tag(type)) return false;
    out.emplace_back(type, compat::type_version_tag(type));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        PyTypeObject* meta = Py_TYPE(PyTuple_GET_ITEM(mro, i));
        if (!valid_tag(meta)) return false;
        out.emplace_back(meta, compat::type_version_tag(meta));
    }
    return true;
}

}  // namespace

BoundVars::BoundVars(py::handle group, const Lib& L) : group_(group), base_var_(L.BaseVar) {}

py::object BoundVars::var(py::handle key) const {
    py::object obj;
    if (!lookup(key, obj)) {
        try {
            // Looked up here: the ordinary layout, the one the start sees, needs no inspect.
            obj = pyutil::import_module("inspect").attr("getattr_static")(group_, key);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_AttributeError)) throw;
            return py::object();
        }
    }
    if (!obj || !is_instance(obj, base_var_)) return py::object();
    return obj;
}

bool BoundVars::lookup(py::handle key, py::object& found) const {
    PyObject* self = group_.ptr();
    if (PyType_Check(self) || !ordinary_instance_layout(Py_TYPE(self))) return false;

    // Strong references at once: a key with its own hash or equality could run code that
    // changes the dicts.
    py::object field, attr;
    PyObject* item = nullptr;
    PyObject* own = PyObject_GenericGetAttr(self, name<"__dict__">().ptr());
    py::object own_dict = py::reinterpret_steal<py::object>(own);
    if (!own) {
        const bool missing = PyErr_ExceptionMatches(PyExc_AttributeError);
        PyErr_Clear();
        if (!missing) return false;
    } else {
        if (!PyDict_Check(own) || !dict_item(own, key.ptr(), item)) return false;
        field = py::reinterpret_borrow<py::object>(item);
    }
    if (!class_item(reinterpret_cast<PyObject*>(Py_TYPE(self)), key.ptr(), item)) return false;
    attr = py::reinterpret_borrow<py::object>(item);

    if (field && attr) {
        PyObject* kind = reinterpret_cast<PyObject*>(Py_TYPE(attr.ptr()));
        PyObject *get = nullptr, *set = nullptr;
        if (!ordinary_classes(kind) || !class_item(kind, name<"__get__">().ptr(), get) ||
            !class_item(kind, name<"__set__">().ptr(), set))
            return false;
        if (get && set) field = py::object();
    }
    found = field ? field : attr;
    return true;
}

// The type's version tag changes with any change to it or to a class of its MRO (their dicts,
// bases, slots), and each metaclass's with any change to that metaclass; a class that gets
// another metaclass shows in the pointers. Without valid tags the answer is computed again.
bool BoundVars::ordinary_instance_layout(PyTypeObject* type) const {
    Stamp stamp;
    if (layout_stamp(type, stamp) && stamp == stamp_) return stamp_ordinary_;
    const bool ordinary = ordinary_classes(reinterpret_cast<PyObject*>(type));
    // Computing it may assign tags: the stamp taken after it is the one to compare with.
    stamp_.clear();
    if (layout_stamp(type, stamp_))
        stamp_ordinary_ = ordinary;
    else
        stamp_.clear();
    return ordinary;
}

}  // namespace tolcore::settings::quillset
