/*
 * Swaps the value a started mock patcher will restore, and keeps the replaced values on a stack
 * per slot name. Each call searches the mock module's list again and no patcher is stored, so a
 * patch that has ended is no longer found. The stacks are keyed by name without the owner, so one
 * instance serves one owner.
 */
#include "tolcore/objects/base/patched_slots.hpp"

#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

constexpr const char* kHeldValue = "temp_original";

}  // namespace

py::object slot_patcher(py::handle owner, const std::string& name) {
    py::object mock = pyutil::loaded_module("unittest.mock");
    if (!mock) return py::object();
    py::object patch_class = user_attribute(mock, py::str("_patch"));
    py::object started =
        patch_class ? user_attribute(patch_class, py::str("_active_patches")) : py::object();
    if (!started || !PyList_Check(started.ptr())) return py::object();
    py::str wanted(name);
    for (py::handle patcher : started) {
        py::object target = user_attribute(patcher, py::str("target"));
        if (!target || !target.is(owner)) continue;
        py::object attribute = user_attribute(patcher, py::str("attribute"));
        if (!attribute || !PyUnicode_Check(attribute.ptr()) || !attribute.equal(wanted)) continue;
        py::object local = user_attribute(patcher, py::str("is_local"));
        // The first match decides, even when it yields null: with LIMIT = 10 patched to 99 and
        // then 100, the first patcher holds 10 but the second holds 99, a patch's value.
        if (!local || !PyObject_IsTrue(local.ptr())) return py::object();
        if (!user_attribute(patcher, py::str(kHeldValue))) return py::object();
        return py::reinterpret_borrow<py::object>(patcher);
    }
    return py::object();
}

bool PatchedSlots::give(py::handle owner, const std::string& name, py::handle value) {
    py::object patcher = slot_patcher(owner, name);
    if (!patcher) return false;
    // Noted before the overwrite: holding 10, giving 20 and then 30 leaves 10, 20 here, so
    // take_back restores 20 first.
    held_before_[name].push_back(patcher.attr(kHeldValue));
    patcher.attr(kHeldValue) = value;
    return true;
}

bool PatchedSlots::take_back(py::handle owner, const std::string& name) {
    auto noted = held_before_.find(name);
    if (noted == held_before_.end() || noted->second.empty()) return false;
    py::object patcher = slot_patcher(owner, name);
    if (!patcher) return false;
    patcher.attr(kHeldValue) = noted->second.back();
    // Dropped only once the patcher has accepted it; an earlier return or exception leaves the
    // note in place.
    noted->second.pop_back();
    return true;
}

}  // namespace tolcore::objects
