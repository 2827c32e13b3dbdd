#include "tolcore/objects/base/rehash.hpp"

#include "tolcore/code_tools/code_objects.hpp"
#include "tolcore/compat.hpp"
#include "tolcore/objects/base/user_values.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/recursion.hpp"

namespace tolcore::objects {

namespace {

// Whether a key's hash reads an instance of `type`: the instance itself, a live weak reference to
// one, or a tuple that holds such a key (a tuple's hash is made of its items'). A tuple nested
// deeper than the bound may: its container is placed anew, which costs only the time.
bool is_instance_key(PyObject* key, PyTypeObject* type, pyutil::ValueDepth& depth) {
    if (PyObject_TypeCheck(key, type)) return true;
    if (PyWeakref_CheckRef(key)) {
        PyObject* referent = PyWeakref_GetObject(key);  // borrowed; None once it is gone
        return referent && PyObject_TypeCheck(referent, type);
    }
    if (!PyTuple_Check(key)) return false;
    pyutil::ValueDepth::Level level(depth);
    if (level.too_deep()) return true;
    pyutil::RecursionGuard guard(" while looking for instances in a tuple");
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(key); ++i)
        if (is_instance_key(PyTuple_GET_ITEM(key, i), type, depth)) return true;
    return false;
}

bool is_instance_key(PyObject* key, PyTypeObject* type) {
    pyutil::ValueDepth depth;
    return is_instance_key(key, type, depth);
}

// Read from the container's own storage for a dictionary (no code of a subclass runs).
bool holds_instance(py::handle container, PyTypeObject* type) {
    if (PyDict_Check(container.ptr())) {
        Py_ssize_t at = 0;
        PyObject *key, *value;  // borrowed
        while (PyDict_Next(container.ptr(), &at, &key, &value))
            if (is_instance_key(key, type)) return true;
        return false;
    }
    for (py::handle item : container)
        if (is_instance_key(item.ptr(), type)) return true;
    return false;
}

// A weak reference kept as a key is hashed anew, with the class's `__hash__` in force now.
void forget_hash(py::handle key) {
    if (PyWeakref_CheckRef(key.ptr())) compat::forget_weakref_hash(key.ptr());
}

// A dictionary's entries in its order, as (key, value) pairs.
py::list entries(py::handle dict) {
    if (!PyDict_CheckExact(dict.ptr())) return py::list(dict.attr("items")());
    py::list items;
    Py_ssize_t at = 0;
    PyObject *key, *value;  // borrowed
    while (PyDict_Next(dict.ptr(), &at, &key, &value))
        items.append(py::make_tuple(py::handle(key), py::handle(value)));
    return items;
}

// Whether an insertion failed in the program's `__hash__` or `__eq__` (an Exception); other
// errors propagate.
bool failed_in_user_code(int status) {
    if (status == 0) return false;
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
    return true;
}

// The entries placed anew in a scratch table first: null when the class's `__hash__` or
// `__eq__` raises for one of them. A container that a fresh run could not have filled so is
// left as it is, never emptied half way.
py::object placed_dict(const py::list& items) {
    py::dict made;
    for (py::handle item : items)
        if (failed_in_user_code(PyDict_SetItem(made.ptr(), PyTuple_GET_ITEM(item.ptr(), 0),
                                               PyTuple_GET_ITEM(item.ptr(), 1))))
            return py::object();
    return made;
}

py::object placed_set(const py::list& items) {
    py::object made = pyutil::require_new(PySet_New(nullptr));
    for (py::handle item : items)
        if (failed_in_user_code(PySet_Add(made.ptr(), item.ptr()))) return py::object();
    return made;
}

void refill_dict(py::handle dict, const py::list& items) {
    for (py::handle item : items) forget_hash(PyTuple_GET_ITEM(item.ptr(), 0));
    py::object placed = placed_dict(items);
    if (!placed) return;
    if (!PyDict_CheckExact(dict.ptr())) {
        // A subclass keeps state of its own (an OrderedDict's order): through its own methods,
        // one item at a time (a Counter's `update` counts what it is given).
        dict.attr("clear")();
        for (py::handle item : items)
            pyutil::require(PyObject_SetItem(dict.ptr(), PyTuple_GET_ITEM(item.ptr(), 0),
                                             PyTuple_GET_ITEM(item.ptr(), 1)));
        return;
    }
    PyDict_Clear(dict.ptr());
    pyutil::require(PyDict_Update(dict.ptr(), placed.ptr()));
}

void refill_set(py::handle set, const py::list& items) {
    for (py::handle item : items) forget_hash(item);
    py::object placed = placed_set(items);
    if (!placed) return;
    if (!PySet_CheckExact(set.ptr())) {
        set.attr("clear")();
        set.attr("update")(items);
        return;
    }
    pyutil::require(PySet_Clear(set.ptr()));
    set.attr("update")(placed);
}

}  // namespace

Rehash::Rehash(py::handle cls) {
    if (!PyType_Check(cls.ptr())) return;
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    // Containers of instances are tracked by the collector (a dictionary of atomic keys and
    // values may not be, and then holds no instance).
    py::list everything = pyutil::import_module("gc").attr("get_objects")();
    for (py::handle object : everything) {
        bool dict = PyDict_Check(object.ptr());
        if (!dict && !PySet_Check(object.ptr())) continue;
        if (!holds_instance(object, type)) continue;
        containers_.emplace_back(
            py::reinterpret_borrow<py::object>(object),
            dict ? entries(object) : py::list(py::reinterpret_borrow<py::object>(object)));
    }
}

void Rehash::refill() {
    for (auto& [container, items] : containers_) {
        if (PyDict_Check(container.ptr()))
            refill_dict(container, items);
        else
            refill_set(container, items);
    }
    containers_.clear();
}

namespace {

bool own_hash_reads(py::handle cls, const std::string& name) {
    PyObject* hash = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls.ptr()),
                                    pyutil::name<"__hash__">().ptr());
    if (!hash || !PyFunction_Check(hash)) return false;
    return code_tools::names_read(PyFunction_GET_CODE(hash)).count(name) > 0;
}

}  // namespace

bool hash_reads(py::handle cls, const std::string& name) {
    if (own_hash_reads(cls, name)) return true;
    // A subclass's own `__hash__` reads what it inherits (`hash((self.a, self.SALT))` in a
    // subclass of the class that holds SALT).
    for (const py::object& sub : live_subclasses(cls))
        if (own_hash_reads(sub, name)) return true;
    return false;
}

std::optional<Rehash> rehash_for_member(py::handle holder, const std::string& name) {
    if (!PyType_Check(holder.ptr())) return std::nullopt;
    if (name != "__hash__" && name != "__eq__" && !hash_reads(holder, name)) return std::nullopt;
    return Rehash(holder);
}

}  // namespace tolcore::objects
