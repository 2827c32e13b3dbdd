// The event merger: raw events of accepted paths are collected under one lock, and the first
// event of a burst starts a daemon merge thread that sleeps `merge_period`, groups the burst by
// path and reports at most one classified event per path (created, deleted or modified) with its
// relevance flag to its owner, while still holding the lock.
//
// Every common way of saving a file ends in one modification: writing in place, a temporary
// file renamed over it (the watcher hands the move's destination over as a modification), and
// renaming the file away or deleting it before writing it anew (a creation whose path was
// removed earlier in the burst, or a creation of a registered module whose content differs
// from its recorded entry). A registered module's file that a pass finds missing is reported
// deleted only once it has been missing for half a second: a checkout removes a file and writes
// it anew, and a pass may fall between the two. Registered modules are compared by content
// digest, so saves that keep size and modification time are not missed; other files by a
// digest of their stripped text, so the merger keeps no file's text. An error in one path's
// handling is reported and the rest of the burst is still handled.
//
// Module `watcher` also gets `TimedEvent` (an event with the time it was recorded) and
// `event_log_extra` (the named log fields of an event).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::watcher {

namespace py = pybind11;

// Adds event_log_extra to `m` and declares TimedEvent and EventMerger (with
// EventMerger.Callbacks), made on first use.
void add_event_merger(py::module_& m);

// The classes, made now if they were not.
py::object timed_event_class();
py::object event_merger_class();
py::object merger_callbacks_class();

// event_log_extra(event): {"event_type": ..., "src_path": anonymised}.
py::dict event_log_extra(py::handle event);

// Drops every later event and lets an `add` waiting for the lock give up: the merger's owner
// has stopped watching (a merge pass that is stopping the watcher must not wait for the
// observer thread, which waits for the pass). A merge thread in its pause ends it without a
// pass, and the reload watch ends. The end of the process closes every merger and waits for
// its threads.
void close_merger(py::handle merger);

}  // namespace tolcore::watcher
