// Routing of merged events: each merged event that the event merger reports becomes calls of the
// engine's callbacks, on the merge thread, inside the engine's internal-error guard. Every event
// goes to `on_any_event` first; two different relevant files within the grace period are
// reported to `on_paired_change` (a created file is no module yet: it neither starts nor
// completes a pair); then the event goes by its kind to the modified,
// other-modified, created or deleted handler (deleted files that are not registered modules
// are only logged); the last relevant event is remembered with the time its
// handling ended.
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
