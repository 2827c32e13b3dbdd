// Restart prologues: the short generated Python text that begins every instrumented function
// and method, class body and module body, and its splice into the syntax tree of its
// definition. In a normal run a prologue takes the frame's mementos and lets the definition's
// statements run; in the mode "Restart" it hands the frame to a frame-reload handler and returns
// the handler's result (functions), merges the new namespace (module and class bodies) or parks
// the frame in a sleep loop when the new code failed; "Drop" ends the frame at once.
//
// A docstring stays the first statement of its definition, so `__doc__` is kept; in a module
// the future imports stay ahead of the prologue too. The function prologue passes every kind of
// parameter to its handler: the positional ones (positional-only first) and the star parameter
// in the list, the keyword-only ones and the double-star parameter in the dict.
//
// Line numbers: a function's or class's prologue carries the first line of its code (its first
// decorator's, else its `def` or `class` line); a module's carries line 1. A jump to the code's
// first line lands there, and the sleep loop of a parked frame runs there.
//
// Each text is parsed once per instrumentation (`PrologueTemplates`) and each definition gets a
// copy of the tree on its own line: a module has many definitions.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::frame_reload {

namespace py = pybind11;

// The texts. The function template's call passes nothing ("[], {}"); each function's copy gets
// its own parameters.
py::str function_prologue_text();
py::str module_prologue_text();
py::str class_prologue_text();

// The parsed templates of one instrumentation, copied for each definition.
class PrologueTemplates {
public:
    py::list function_statements(py::handle function_node);
    py::list module_statements();
    py::object class_statement(py::handle class_node);
    // `if False: super()` on the function's line.
    py::object super_statement(py::handle function_node);

private:
    static py::list copy_of(py::object& parsed, py::handle text, long lineno);
    py::object function_, module_, class_, super_;
};

// Splices into an ast.FunctionDef, ast.Module or ast.ClassDef; each returns the node it was
// given.
py::object add_function_prologue(py::handle node, PrologueTemplates& templates);
py::object add_module_prologue(py::handle node, PrologueTemplates& templates);
py::object add_class_prologue(py::handle node, PrologueTemplates& templates);
// The never-executed super statement, after the function's docstring.
void add_super_statement(py::handle function, PrologueTemplates& templates);

// The number of statements at the front of `body` that stay ahead of a prologue or of the
// super statement: 1 for a docstring, else 0.
size_t docstring_count(py::handle body);

}  // namespace tolcore::frame_reload
