// The patches that the program started while a save's new text runs. A top-level statement that
// starts a patch (`mock.patch.object(svc, "LIMIT", 99).start()`, a list of patchers started in a
// loop) runs again in a save's run of the main module's top level, and its patcher patches the
// attribute over the program's patch: one more patcher stays started at each save, and a patch
// that makes a mock binds a new one in place of the mock the program holds and asks about. For
// the scope, a patcher that the run started on an attribute that a patcher of the program's
// (started before the run, still in force) holds is stopped as the run ends, so the attribute
// holds the program's patch again; a patch of another attribute (one that the save added) stays.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

class StartedPatchesKept {
public:
    StartedPatchesKept();
    ~StartedPatchesKept();
    StartedPatchesKept(const StartedPatchesKept&) = delete;
    StartedPatchesKept& operator=(const StartedPatchesKept&) = delete;

private:
    py::object started_;  // the mock module's list of started patchers, while it is loaded
    py::list before_;     // what it held as the run began
};

}  // namespace tolcore::objects
