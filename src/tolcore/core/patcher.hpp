// The patcher (tolvane.tolcore.core.patcher): applies one changed source file to the running
// program as module updates (`UpdateModule`, one per module loaded from the file), and keeps
// every action that started during that apply, module-level and object-level, in one list in
// starting order, so that a failed apply can be undone from the last action to the first.
//
//   Patcher(core)      fields `core`, `actions`, `pending_modules`, `path_locks`
//   apply(path)        the file's updates under that path's lock, then the modules queued by an
//                      earlier rollback; returns the list of the actions it ran
//   rollback()         undoes the actions of the apply that failed and queues their modules
//   begin_burst()      the next applies are one unit (the files of one burst of saves)
//
// The actions are used up: after an apply that returns, and after a rollback, `actions` is a
// new empty list, so a rollback undoes only an apply that failed, and only once; within a
// burst, the rollback also undoes the burst's applies that returned (`burst_actions`), so its
// files end at their old code together. The queued modules catch up together with the saved
// file, in the order a burst of them all would apply (a module after those it imports): when
// one fails again, all of this apply's catching up is undone and the queue emptied, with a
// notice that the file stays at its old code until it is saved again (the file that was saved
// still applies, on its own merits); a queued module fails the apply instead when the saved
// file is tied to it (they belong to the current burst, or the saved text uses a name that only
// the queued change brings: core/held_changes.hpp).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::core {

namespace py = pybind11;

// Declares the lazy module tolvane.tolcore.core.patcher (the core package does this).
void declare_patcher_module();

// tolvane.tolcore.core.patcher, made now when it is not made yet.
py::module_ patcher_module();

// A new Patcher for the engine `core`.
py::object make_patcher(py::handle core);

}  // namespace tolcore::core
