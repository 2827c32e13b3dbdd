// functools.partial values bound in a watched namespace (`double = partial(scale, factor=2)`).
// A partial keeps its function and arguments outside its attribute mapping, so the value
// comparison asks them here: two partials are the same value when they call the function of
// the same name with equal arguments. A new partial that a save binds calls the live function
// of that name, never the sandbox's, so that later saves of the function reach it.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

class Container;

// Whether the value is a functools.partial (by its real type).
bool is_partial(py::handle value);

// Whether two partials call the same function (the same object, or functions of the same module
// and qualified name) with equal positional and keyword arguments.
bool same_partial(py::handle live, py::handle fresh);

// Points a new partial whose function is one of the module `container` stands for, made by
// another run of its source, at the live function of that name (nothing when there is none).
void call_live_function(py::handle partial, Container& container);

// Declares in the value kinds' module `m` the partial type that is_partial tests values against,
// made on first use.
void declare_partial_type(py::module_& m);

}  // namespace tolcore::objects
