// The deep update: points every dictionary entry and frame local that still holds a replaced
// object at its replacement, recording each rewrite for the rollback.
#pragma once

#include <pybind11/pybind11.h>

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
        void execute() const;
        bool operator==(const ReferenceSlot& other) const;
    };

    DeepUpdate(NodePtr obj, NodePtr new_obj);
    NodePtr new_obj;
    std::vector<ReferenceSlot> references;

    const char* name() const override { return "DeepUpdate"; }
    const char* public_class() const override { return "DeepUpdate"; }
    void execute(py::list actions) override;
    void rollback() override;
    bool equals(const Action& other) const override;

    void collect_references(py::handle old_value, py::handle new_value);
};

// The nested deep-update kind of Object: the same behaviour under its own kind.
class ObjectDeepUpdate : public DeepUpdate {
public:
    using DeepUpdate::DeepUpdate;
};

}  // namespace tolcore::objects
