// Attributes of a module or class that a patcher of unittest.mock holds, started by the program
// (`mock.patch.object(svc, "LIMIT", 99).start()`, `mock.patch("svc.Client.name", new="x")
// .start()`): while the patch is in force the attribute holds the patch, and the value of the
// attribute's own statement lives in the patcher, which binds it back as the patch ends. A save
// that gives the attribute a new value gives it to the patcher (the patch stays in force, and
// what it binds back is the saved value, as after a fresh run), and its rollback gives the
// patcher the value it held before. The patchers are read from what the mock module keeps of the
// started ones (`_patch._active_patches`, with each one's `target`, `attribute`, `is_local` and
// `temp_original`); a patch used as a context manager or a decorator is not among them.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace tolcore::objects {

namespace py = pybind11;

// The first started patcher, of those in force, of the attribute `name` that `owner` holds
// itself (a patch of an inherited attribute or one that `create=True` made holds no value of
// its own to bind back); null when there is none or the mock module is not loaded.
py::object slot_patcher(py::handle owner, const std::string& name);

// The values that patchers of a container's slots held before the saves gave them new ones, by
// slot name, the latest last.
class PatchedSlots {
public:
    // Gives `value` to the patcher of the slot `name` of `owner`, noting what it held; false when
    // no patcher holds that slot.
    bool give(py::handle owner, const std::string& name, py::handle value);
    // Gives the patcher of that slot the value it held before the latest `give`; false when none
    // was given or no patcher holds the slot now.
    bool take_back(py::handle owner, const std::string& name);

private:
    std::unordered_map<std::string, std::vector<py::object>> held_before_;
};

}  // namespace tolcore::objects
