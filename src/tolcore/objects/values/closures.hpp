// The functions that a changed function made before the save: a decorator's wrappers, the
// callbacks a factory returned. Each was made from a code object nested in the function's old
// code; when the new code has a nested code object of the same qualified name and the same free
// variables, those functions take it, as the function itself took its new code, so a wrapper
// made before the save runs what a fresh run would make, also when only another nested function
// or the function's own body changed, so that the next save still finds them. One whose free
// variables differ keeps its old code (its cells could not hold the new ones), unless they
// differ only by `__class__`: a method of a class that a function made, whose new text starts
// or stops calling `super()`, takes its new code with its other cells and one that holds the
// class its namespace belongs to (found only for such a method, through the collector).
// Several nested definitions of one qualified name (a `match` case or an `if` branch each
// defining `handler`) pass on in their order when the new code has as many, else not at all.
//
// The methods of a class made inside a function are among these: their code objects lie below
// the function's, in the code of the class body.
//
// Two functions of one code made by two runs of a factory (`make("hello")` and `make("hi")`)
// are the same value only when they hold the same values: their closures' cells, their defaults
// and keyword defaults (hold_same_values, objects/base/user_values.hpp).
#pragma once

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

namespace tolcore::objects {

namespace py = pybind11;

// A function given new code, with what it held before: its code, and its closure where that
// changed too (else null).
struct MadeFunction {
    py::weakref function;
    py::object code;
    py::object closure;
};

// The live functions made from the nested code objects of `old_code` that `new_code` replaced,
// each given its successor; weak references to the functions and what they held, for a
// rollback (restore_made_functions). Weak: a function leads to its module and on to the engine,
// which holds the reload's actions, and the collector does not see the references an action holds.
// Only functions of the namespace `globals` (the live module's) count: a sandbox's run made
// its own from other code, and those an earlier sandbox left for the collector stay as they are.
std::vector<MadeFunction> update_made_functions(py::handle old_code, py::handle new_code,
                                                py::handle globals);

// Gives the functions that are still alive what they held before update_made_functions.
void restore_made_functions(const std::vector<MadeFunction>& made);

}  // namespace tolcore::objects
