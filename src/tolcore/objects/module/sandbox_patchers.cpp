#include "tolcore/objects/module/sandbox_patchers.hpp"

#include <vector>

#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// The mock module's list of started patchers; null while it is not loaded.
py::object started_patchers() {
    py::object mock = pyutil::loaded_module("unittest.mock");
    py::object patch_class = mock ? user_attribute(mock, py::str("_patch")) : py::object();
    py::object started =
        patch_class ? user_attribute(patch_class, py::str("_active_patches")) : py::object();
    return started && PyList_Check(started.ptr()) ? started : py::object();
}

// Whether two patchers patch the same attribute of the same object.
bool same_slot(py::handle first, py::handle second) {
    py::object target = user_attribute(first, py::str("target"));
    py::object attribute = user_attribute(first, py::str("attribute"));
    if (!target || !attribute) return false;
    py::object other_target = user_attribute(second, py::str("target"));
    py::object other_attribute = user_attribute(second, py::str("attribute"));
    return other_target && other_attribute && target.is(other_target) &&
           attribute.equal(other_attribute);
}

}  // namespace

StartedPatchesKept::StartedPatchesKept() {
    started_ = started_patchers();
    // A copy (py::list of a list is that list).
    if (started_)
        before_ = py::reinterpret_steal<py::list>(pyutil::require(PySequence_List(started_.ptr())));
}

StartedPatchesKept::~StartedPatchesKept() {
    if (!started_ || before_.empty()) return;
    py::error_scope in_flight;  // a failure of the run is still being raised
    try {
        std::vector<py::object> repeats;
        for (py::handle patcher : started_) {
            if (before_.contains(patcher)) continue;
            for (py::handle program : before_)
                if (same_slot(program, patcher)) {
                    repeats.push_back(py::reinterpret_borrow<py::object>(patcher));
                    break;
                }
        }
        // The last started first, as patches end.
        for (auto it = repeats.rbegin(); it != repeats.rend(); ++it) it->attr("stop")();
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("stopping the patches that a save's run started again");
    }
}

}  // namespace tolcore::objects
