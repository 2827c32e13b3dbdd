// The instrumentation of a module's syntax tree for frame restarts, and the two rewrites it
// builds on.
//
// instrument_source(tree): every method first gets the never-executed super statement (so that
// it is compiled with the class cell zero-argument `super()` needs); then the module body gets
// the module prologue, every outer class (one with no class around it, also inside functions)
// the class prologue and its methods the function prologue, and every other function with no
// function around it the function prologue. `async def` functions and lambdas are never
// instrumented and are walked through like any other statement; each definition is
// instrumented at most once per call. The tree is changed in place and returned.
//
// rewrite_comprehensions(tree): every outermost comprehension and generator expression becomes
// `eval` of its source text, a string constant; nothing in the engine calls it.
//
// Definitions stand only in statement lists (bodies, branches, handlers, cases), so the walks
// go through those and never into expressions.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::frame_reload {

namespace py = pybind11;

py::object instrument_source(py::handle tree);
py::object add_super_cells(py::handle tree);
py::object rewrite_comprehensions(py::handle tree);

}  // namespace tolcore::frame_reload
