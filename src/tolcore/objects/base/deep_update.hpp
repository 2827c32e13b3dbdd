// The deep update: points every dictionary entry and frame local that still holds a replaced
// object at its replacement, and every `weakref.WeakMethod` of a replaced function at the new
// one, recording each rewrite for the rollback.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

#include "tolcore/objects/base/action.hpp"

namespace tolcore::objects {

class DeepUpdate : public Action {
public:
    // One rewritten place.
    struct ReferenceSlot {
        py::object py_obj;   // the dictionary, the frame, or the instance owning the dictionary
        py::object mapping;  // the dictionary, or the frame's f_locals as read
        py::object key;
        py::object value;  // the old object
        // The class whose namespace `mapping` is, found when the slot was recorded; not one of
        // the slot's fields (equality ignores it). A slot made elsewhere looks it up when run.
        py::object namespace_of{};
        bool owner_known = false;
        void execute() const;
        bool operator==(const ReferenceSlot& other) const;
    };

    DeepUpdate(const ActionKind& kind, NodePtr obj, NodePtr new_obj);
    NodePtr new_obj;
    std::vector<ReferenceSlot> references;

    void execute(py::list actions) override;
    void rollback() override;
    bool equals(const Action& other) const override;

    void collect_references(py::handle old_value, py::handle new_value);

private:
    // The node's own slot, when no referrer search reached it: a dictionary that holds only
    // values the collector does not track (a table of tuples of numbers and texts) is not
    // tracked itself. The old object it held there, put back on rollback; null when none.
    py::object own_slot_old_;
    void rewrite_own_slot(py::handle old_value, py::handle new_value);
    // The `weakref.WeakMethod`s of a replaced function, each with the weak reference to the
    // function it held: put back on rollback.
    std::vector<std::pair<py::object, py::object>> weak_methods_;
    void renew_weak_methods(py::handle old_value, py::handle new_value);
};

// The nested deep-update kind of Object: the same behaviour under its own kind.
using ObjectDeepUpdate = Nested<DeepUpdate, struct ObjectDeepUpdateTag>;

}  // namespace tolcore::objects
