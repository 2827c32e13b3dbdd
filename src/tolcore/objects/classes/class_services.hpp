// The class kinds' one seam to the layers above them: the engine's guard around the user's code,
// the integrations' reload scope, and the frame instrumenter of frame reloading with its code
// fingerprints. Every other unit of objects/classes reaches them through here.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

namespace tolcore::objects {

namespace py = pybind11;

// Runs `block` inside the integrations' reload scope (their reload contexts: what the new text's
// run must not hand to the live frameworks); without an engine, alone.
void in_reload_scope(const std::function<void()>& block);

// The engine's frame instrumenter, or None when frame reloading is off.
py::object frame_instrumenter();

// `code` with the fingerprint of `symbol` among its constants, as the frame instrumenter records
// the code it instruments (its FunctionRecord).
py::object fingerprinted(py::handle instrumenter, py::handle code, py::handle symbol);

}  // namespace tolcore::objects
