// The frames that the program's suspended greenlets stand in. A greenlet that switched away
// (to its parent, to a scheduler's hub, or the main greenlet of a thread whose top level
// switched into another one) keeps its stack in no thread's `sys._current_frames()`: its top
// frame is its `gr_frame`, and that frame's callers go down to the greenlet's first frame. Such
// a stack stands still until the program switches back into it, as a suspended coroutine
// chain does. The greenlets are found through the collector's list of objects, and only once the
// program has loaded greenlet.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace tolcore::utils {

namespace py = pybind11;

// The top frame of each suspended greenlet of every thread; empty before greenlet is loaded.
std::vector<py::object> suspended_greenlet_frames();

}  // namespace tolcore::utils
