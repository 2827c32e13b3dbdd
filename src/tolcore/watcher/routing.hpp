// Routing of merged events: each merged event that the event merger reports becomes calls of the
// engine's callbacks, on the merge thread, inside the engine's internal-error guard. Every event
// goes to `on_any_event` first; two different relevant files, the later one reached within the
// grace period of the end of the engine's handling of the one before or saved within the grace
// period of the burst's saves, are reported to `on_paired_change` (a created file is no module
// yet: it neither starts nor completes a pair); then the event goes by its kind to the
// modified, other-modified, created or deleted handler (deleted files that are not registered
// modules are only logged). A save's time is its file's inode change time, read as its event
// comes, so that the engine's own pace does not split the files of one burst; the watcher keeps
// the earliest and latest save of the files paired so far (`burst_saves`), and the last
// relevant event with the time its handling ended.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::watcher {

namespace py = pybind11;

// The operations, on a FileWatcher `self`.
void on_merged_event(py::handle self, py::handle event, py::handle relevant);
// After a merge pass: the engine's `on_pass_end`, when it has one, inside the internal guard.
void on_pass_end(py::handle self);
void detect_paired_change(py::handle self, py::handle event, py::handle relevant);
void handle_modify_event(py::handle self, py::handle event);
void handle_other_source_modify_event(py::handle self, py::handle event);
void handle_delete_event(py::handle self, py::handle event);
void handle_create_event(py::handle self, py::handle event);

}  // namespace tolcore::watcher
