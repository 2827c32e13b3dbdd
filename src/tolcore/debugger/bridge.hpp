// `PydevdBridge`: the engine's coupling with the debugger back end, made once per process while
// the engine is built, and only when a debugger is active then. Its construction installs the
// four patches of the back end (patches.hpp) and records which files held breakpoints.
//
// This unit is the bookkeeping over the back end's breakpoint table (file key -> line ->
// breakpoint object), read live through `py_db` at every operation: the records it lists, a
// shallow copy, the files, and the anonymised description that log records carry (conditions,
// expressions and hit conditions only as set or not set). The commands are commands.hpp.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::debugger {

namespace py = pybind11;

// Adds PydevdBridge, a kind of DebuggerHook, to `m`.
void add_bridge_class(py::module_& m);

// The back end's global debugger, read now (None without one).
py::object py_db(py::handle bridge);

// The table entries of every file as Breakpoint records, in the table's order.
py::list breakpoints_in(py::handle bridge);

// A new mapping of the table's file entries (the per-file mappings are the back end's own).
py::object breakpoints_copy(py::handle bridge);

// The named fields of "Initial breakpoints" and "Breakpoints changed".
py::dict describe_breakpoints(py::handle bridge);

}  // namespace tolcore::debugger
