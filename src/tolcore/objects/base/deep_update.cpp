#include "tolcore/objects/base/deep_update.hpp"

#include "tolcore/objects/base/node.hpp"
#include "tolcore/objects/base/referrers.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/errors.hpp"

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
    for (const auto& referrer : referrers::find(old_value)) {
        py::object mapping =
            referrer.is_frame ? referrers::frame_locals(referrer.owner) : referrer.mapping;
        std::vector<py::object> keys = keys_holding(mapping, old_value);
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
}

void DeepUpdate::rollback() {
    Action::rollback();
    // Every slot is put back even when one fails; the failures are raised together.
    std::vector<py::error_already_set> errors;
    for (const auto& slot : references) collecting(errors, [&] { slot.execute(); });
    raise_together(errors, "Deep update rollback failed");
}

bool DeepUpdate::equals(const Action& other) const {
    if (&kind() != &other.kind()) return false;
    const auto& o = static_cast<const DeepUpdate&>(other);
    return same_node(obj, o.obj) && same_node(new_obj, o.new_obj) && references == o.references;
}

}  // namespace tolcore::objects
