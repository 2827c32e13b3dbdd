#include "tolcore/objects/base/deep_update.hpp"

#include <utility>

#include "tolcore/compat.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/node.hpp"
#include "tolcore/objects/base/referrers.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// The keys of a mapping whose value is `old` (by identity), in the mapping's order.
std::vector<py::object> keys_holding(py::handle mapping, py::handle old) {
    std::vector<py::object> keys;
    if (PyDict_Check(mapping.ptr())) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(mapping.ptr(), &pos, &key, &value))
            if (value == old.ptr()) keys.push_back(py::reinterpret_borrow<py::object>(key));
        return keys;
    }
    // A class body's namespace may be any mapping (__prepare__).
    for (py::handle item : mapping.attr("items")()) {
        auto pair = py::reinterpret_borrow<py::tuple>(item);
        if (pair[1].ptr() == old.ptr()) keys.push_back(pair[0]);
    }
    return keys;
}

void store(py::handle mapping, py::handle key, py::handle value) {
    pyutil::require(PyObject_SetItem(mapping.ptr(), key.ptr(), value.ptr()));
}

// The mapping that holds a container's slots by key (a module's or class's namespace, a
// dictionary itself); null for a container whose slots are positions.
PyObject* slot_mapping(py::handle container) {
    PyObject* o = container.ptr();
    if (PyModule_Check(o)) return PyModule_GetDict(o);
    if (PyType_Check(o)) return compat::type_dict(container);
    if (PyDict_Check(o)) return o;
    return nullptr;
}

// A slot of the module's tree that another node than the replaced one holds with the old
// tuple: the compiler shares one constant among all the equal literals of a file (every
// `FIELDS = ("id", "name")` of a generated module is one tuple), so the old object may stand
// for several names, and only the replaced one's place takes its replacement. A slot that the
// new tree fills with the replacement too (`B = A`) is the same value and is rewritten.
using Place = std::pair<PyObject*, py::object>;  // (mapping, key)

std::vector<Place> places_held_by_others(const BaseObject& replaced, const BaseObject& fresh) {
    std::vector<Place> places;
    auto live_root = as_container(replaced.module());
    if (!live_root) return places;
    PyObject* old_value = replaced.py_obj.ptr();
    PyObject* new_value = fresh.py_obj.ptr();
    // The two trees are walked side by side, the new one's containers found by name.
    std::vector<std::pair<std::shared_ptr<Container>, std::shared_ptr<Container>>> pending{
        {live_root, as_container(fresh.module())}};
    while (!pending.empty()) {
        auto [live, made] = std::move(pending.back());
        pending.pop_back();
        PyObject* mapping = slot_mapping(live->py_obj);
        for (const auto& [name, child] : live->children) {
            NodePtr counterpart = made ? made->children.find(name) : nullptr;
            if (mapping && child.get() != &replaced && child->py_obj.ptr() == old_value &&
                !(counterpart && counterpart->py_obj.ptr() == new_value))
                if (auto node = std::dynamic_pointer_cast<Object>(child); node && node->key)
                    places.emplace_back(mapping, node->key);
            if (auto inner = as_container(child))
                pending.emplace_back(std::move(inner), as_container(counterpart));
        }
    }
    return places;
}

bool is_held_by_other(const std::vector<Place>& places, py::handle mapping, py::handle key) {
    for (const auto& [held_mapping, held_key] : places)
        if (held_mapping == mapping.ptr() && (held_key.is(key) || user_values_equal(held_key, key)))
            return true;
    return false;
}

}  // namespace

void DeepUpdate::ReferenceSlot::execute() const {
    if (referrers::is_frame(py_obj)) {
        // The frame's locals may have moved on since: read them again and write back this name.
        py::object locals = referrers::frame_locals(py_obj);
        store(locals, key, value);
        referrers::locals_to_fast(py_obj);
        return;
    }
    store(mapping, key, value);
    referrers::namespace_written(owner_known ? namespace_of : referrers::namespace_owner(mapping));
}

bool DeepUpdate::ReferenceSlot::operator==(const ReferenceSlot& o) const {
    return user_values_equal(py_obj, o.py_obj) && user_values_equal(mapping, o.mapping) &&
           user_values_equal(key, o.key) && user_values_equal(value, o.value);
}

DeepUpdate::DeepUpdate(const ActionKind& kind, NodePtr obj, NodePtr replacement)
    : Action(kind, std::move(obj)), new_obj(required_node(replacement, "new_obj")) {}

void DeepUpdate::execute(py::list actions) {
    record(actions);
    collect_references(obj->py_obj, new_obj->py_obj);
}

void DeepUpdate::collect_references(py::handle old_value, py::handle new_value) {
    std::vector<Place> others;
    if (PyTuple_CheckExact(old_value.ptr()) && obj->py_obj.is(old_value) &&
        new_obj->py_obj.is(new_value))
        others = places_held_by_others(*obj, *new_obj);
    for (const auto& referrer : referrers::find(old_value)) {
        py::object mapping =
            referrer.is_frame ? referrers::frame_locals(referrer.owner) : referrer.mapping;
        std::vector<py::object> keys = keys_holding(mapping, old_value);
        if (!referrer.is_frame && !others.empty())
            std::erase_if(keys, [&](const py::object& key) {
                return is_held_by_other(others, mapping, key);
            });
        for (py::object& key : keys) {
            store(mapping, key, new_value);
            references.push_back({referrer.owner, mapping, key,
                                  py::reinterpret_borrow<py::object>(old_value),
                                  referrer.namespace_of, true});
        }
        if (referrer.is_frame)
            referrers::locals_to_fast(referrer.owner);
        else if (!keys.empty())
            referrers::namespace_written(referrer.namespace_of);
    }
    if (obj->py_obj.is(old_value) && new_obj->py_obj.is(new_value))
        rewrite_own_slot(old_value, new_value);
    renew_weak_methods(old_value, new_value);
}

// A `weakref.WeakMethod` (`WeakMethod(JOB.run)`, with `run` decorated anew) holds its function
// through a weak reference of its own, which no referrer search finds; that reference's callback
// holds the WeakMethod weakly in its closure. It is given a reference to the new function, with
// the same callback, as a WeakMethod made after the save holds.
void DeepUpdate::renew_weak_methods(py::handle old_value, py::handle new_value) {
    if (!PyFunction_Check(old_value.ptr()) || !PyFunction_Check(new_value.ptr())) return;
    py::object weakref = pyutil::loaded_module("weakref");
    if (!weakref) return;
    py::object method_type = weakref.attr("WeakMethod");
    py::list held(pyutil::import_module("_weakref").attr("getweakrefs")(old_value));
    for (py::handle reference : held) {
        py::object callback = reference.attr("__callback__");
        PyObject* closure =
            PyFunction_Check(callback.ptr()) ? PyFunction_GetClosure(callback.ptr()) : nullptr;
        if (!closure) continue;  // borrowed
        for (py::handle cell : py::reinterpret_borrow<py::tuple>(closure)) {
            PyObject* content = PyCell_GET(cell.ptr());  // borrowed, no code runs meanwhile
            if (!content || !PyWeakref_CheckRef(content)) continue;
            auto method = py::reinterpret_borrow<py::object>(PyWeakref_GetObject(content));
            if (!Py_IS_TYPE(method.ptr(), reinterpret_cast<PyTypeObject*>(method_type.ptr())))
                continue;
            py::object own = method.attr("_func_ref");
            if (!own.is(reference)) continue;
            method.attr("_func_ref") =
                pyutil::require_new(PyWeakref_NewRef(new_value.ptr(), callback.ptr()));
            weak_methods_.emplace_back(method, own);
        }
    }
}

void DeepUpdate::rewrite_own_slot(py::handle old_value, py::handle new_value) {
    auto node = std::dynamic_pointer_cast<Object>(obj);
    ContainerPtr holder = node ? node->parent() : nullptr;
    // Only a slot by key: a position of a sequence is rewritten with the sequence.
    if (!holder || !slot_mapping(holder->py_obj)) return;
    py::object held = holder->bound_child_value(*node);
    if (!held || !held.is(old_value)) return;
    own_slot_old_ = py::reinterpret_borrow<py::object>(old_value);
    holder->restore_child_value(*node, new_value);
}

void DeepUpdate::rollback() {
    Action::rollback();
    // Every slot is put back even when one fails; the failures are raised together.
    std::vector<py::error_already_set> errors;
    for (const auto& slot : references) collecting(errors, [&] { slot.execute(); });
    for (const auto& [method, reference] : weak_methods_)
        collecting(errors, [&] { method.attr("_func_ref") = reference; });
    weak_methods_.clear();
    if (own_slot_old_)
        collecting(errors, [&] {
            auto node = std::dynamic_pointer_cast<Object>(obj);
            if (ContainerPtr holder = node ? node->parent() : nullptr)
                holder->restore_child_value(*node, own_slot_old_);
        });
    raise_together(errors, "Deep update rollback failed");
}

bool DeepUpdate::equals(const Action& other) const {
    if (&kind() != &other.kind()) return false;
    const auto& o = static_cast<const DeepUpdate&>(other);
    return same_node(obj, o.obj) && same_node(new_obj, o.new_obj) && references == o.references;
}

}  // namespace tolcore::objects
