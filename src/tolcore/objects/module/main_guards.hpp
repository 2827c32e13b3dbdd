// Main tests: the comparisons by which a module's body asks whether it runs as the program,
// `__name__` compared with "__main__" (`==` either way round, or `__name__ in` a literal tuple,
// list or set that holds "__main__"), wherever they stand in the module's own scope: an `if`
// test, a conditional expression, one side of `and`/`or`. Bodies of functions, classes and
// lambdas are other scopes and are not searched.
//
// The sandbox leaves out every top-level statement of the main file that holds a main test, so
// a save never runs a main block again, whatever form its test takes.
//
// The live main module keeps the plain text "__main__" as its `__name__` (hash, pickle, repr
// and every dictionary see what plain Python gives); what marks the moment its body reaches a
// main test is a stand-in for the "__main__" *constant* of each test instead: a str equal to
// "__main__" whose own `__eq__` the comparison reaches first (a subclass's reflected method
// goes first, also inside `in` and set lookups). `mark_main_tests` puts a marker text in place
// of those constants in a syntax tree; `with_stand_in` swaps the marker for the stand-in in the
// code compiled from it. Code that holds the stand-in is no constant a compiled file can store.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

// Whether a syntax-tree statement holds a main test in the module's scope.
bool holds_main_test(py::handle statement);

// Replaces the "__main__" constant of every main test of the module tree (changed in place) by
// the marker text; false, and the tree unchanged, when it has none or holds the marker itself.
bool mark_main_tests(py::handle tree);

// `code` with every marker text among its constants (nested code, tuples and frozensets
// included) replaced by `stand_in`.
py::object with_stand_in(py::handle code, py::handle stand_in);

}  // namespace tolcore::objects
