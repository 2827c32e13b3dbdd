#include "tolcore/objects/base/deep_update.hpp"

#include <typeinfo>

#include "tolcore/objects/base/node.hpp"
#include "tolcore/objects/base/referrers.hpp"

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
    if (PyObject_SetItem(mapping.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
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
    referrers::mapping_written(mapping);
}

bool DeepUpdate::ReferenceSlot::operator==(const ReferenceSlot& o) const {
    return values_equal(py_obj, o.py_obj) && values_equal(mapping, o.mapping) &&
           values_equal(key, o.key) && values_equal(value, o.value);
}

DeepUpdate::DeepUpdate(NodePtr obj, NodePtr replacement)
    : Action(std::move(obj)), new_obj(required_node(std::move(replacement), "new_obj")) {
    keep_tree(new_obj);
}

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
            references.push_back(
                {referrer.owner, mapping, key, py::reinterpret_borrow<py::object>(old_value)});
        }
        if (referrer.is_frame)
            referrers::locals_to_fast(referrer.owner);
        else if (!keys.empty())
            referrers::mapping_written(mapping);
    }
}

void DeepUpdate::rollback() {
    Action::rollback();
    // Every slot is put back even when one fails; the failures are raised together.
    std::vector<py::error_already_set> errors;
    for (const auto& slot : references) {
        try {
            slot.execute();
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            errors.push_back(std::move(e));
        }
    }
    raise_together(errors, "Deep update rollback failed");
}

bool DeepUpdate::equals(const Action& other) const {
    if (typeid(*this) != typeid(other)) return false;
    const auto& o = static_cast<const DeepUpdate&>(other);
    auto same = [](const NodePtr& a, const NodePtr& b) {
        return (!a || !b) ? (!a && !b) : nodes_equal(*a, *b);
    };
    return same(obj, o.obj) && same(new_obj, o.new_obj) && references == o.references;
}

}  // namespace tolcore::objects
