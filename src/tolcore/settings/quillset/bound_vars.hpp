// The settings objects bound on a group, found by the static lookup: without running any read
// hook, property or other descriptor of the group.
//
// The lookup gives what inspect.getattr_static gives: the instance's own field, or the object of
// the first class on the MRO whose dict has the name, except that a data descriptor found on the
// class wins over the field. Calling getattr_static for every name of a group costs more than the
// rest of the group's set-up together, so the lookup reads the dicts itself where the layout is
// the ordinary one, and remembers that it is while the classes keep their version tags. Where a
// class or a metaclass replaces `__dict__` or the metaclass's attribute lookup, getattr_static may
// read other mappings or skip classes: there it is called.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

#include "tolcore/settings/quillset/lib.hpp"

namespace tolcore::settings::quillset {

namespace py = pybind11;

class BoundVars {
public:
    // The lookup over `group`, which it does not own: keep the group alive while it is used.
    BoundVars(py::handle group, const Lib& L);

    // The object bound to `name` when it is a variable or a group; a null object otherwise.
    // Read at each call: setting up one variable may run user code that changes the group.
    py::object var(py::handle name) const;

private:
    // The static lookup from the dicts into `found`; false where only getattr_static can tell.
    bool lookup(py::handle name, py::object& found) const;
    // The group's classes are all of the ordinary layout; remembered while their tags stay.
    bool ordinary_instance_layout(PyTypeObject* type) const;

    py::handle group_, base_var_;
    // The type and metaclass version tags that the remembered answer was computed under.
    mutable std::vector<std::pair<PyTypeObject*, unsigned int>> stamp_;
    mutable bool stamp_ordinary_ = false;
};

}  // namespace tolcore::settings::quillset
