// Python threads whose target is C++: threading.Thread(target=...), so that threading,
// sys._current_frames() and debuggers see them like any other thread. The target runs with the GIL
// held; release it (py::gil_scoped_release) around blocking waits.
#pragma once

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>

#include <functional>
#include <string>

namespace tolcore::pyutil {

namespace py = pybind11;

// Creates the thread object without starting it.
py::object make_thread(std::function<void()> target, const std::string& name, bool daemon);

// Creates and starts the thread; returns the threading.Thread object.
py::object start_thread(std::function<void()> target, const std::string& name, bool daemon);

}  // namespace tolcore::pyutil
