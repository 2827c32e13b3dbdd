// The entries that a save's run writes into the live module through `sys.modules`, where its own
// namespace would hold them under a fresh run: `enum.global_enum` puts the members of the enum it
// decorates in the module that the enum's `__module__` names, which is the live module while the
// new text runs beside it. The members of the run's enums that the run left in the live
// namespace go to the run's namespace under their names, as a fresh run binds them at the top
// level (where the run bound nothing of that name itself), and the live namespace gets back what
// it held before the run: the comparison finds them at the top level of both versions, and the
// update rebinds them to the live enums' members. Other values that the live namespace holds
// after the run are left alone (the program's threads write there while the run goes on).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

class OwnEntriesOfRun {
public:
    // Copies `live`, the live module's namespace (None: there is none), before the run.
    explicit OwnEntriesOfRun(py::object live);

    // After the run, whether it ended or raised: moves the entries into `run`, the namespace of
    // the run. Never raises.
    void settle(py::handle run) noexcept;

private:
    py::object live_;
    py::object before_;  // a copy of the live namespace, or null
};

}  // namespace tolcore::objects
