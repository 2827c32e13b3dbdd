// Running a class statement of the new source in the live module: how an added class is created
// and how a member is made anew inside a scratch copy of its class.
//
// The statement is compiled by itself, on the lines and columns where it stands in the file (so
// tracebacks and frames give the file's own positions), for the live module's file
// and with the future flags that the new source has in effect. A class nested in classes is
// compiled as if its enclosing class statements were around it, so that the class and
// everything defined in it carry the qualified names the module's own code would give them.
#pragma once

#include <pybind11/pybind11.h>

#include "tolcore/objects/base/node.hpp"

namespace tolcore::objects {

enum class StatementRun {
    // Compiled and run quietly (standard error filtered, tracing off), as an added class is.
    quiet,
    // Compiled and run as they are, with the frame instrumenter's prologues when it exists, as a
    // member's scratch class is, inside the integrations' reload scope.
    instrumented,
};

// Runs the class statement of `new_class` (a class node of the new tree) with the live module's
// namespace as globals and `locals` as the local namespace, under the user-code guard; returns
// the class that the statement bound in `locals` under the class's name.
py::object run_class_statement(const Object& new_class, const BaseObject& live_module,
                               py::handle locals, StatementRun run);

}  // namespace tolcore::objects
