// Compiling and executing code on the engine's own account, quietly: standard error goes
// through the engine's filter, and executed code runs without a trace function. A module's
// code as its load compiles it is the exception: its warnings reach the user, as python3's
// import shows them.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::code_tools {

namespace py = pybind11;

// Creates compile_source and load_code in the code-object module.
void add_compile_exec(py::module_& module);

// The code object for `source` (text or a module syntax tree); only the source's own future
// imports are in effect.
py::object compile_source(py::handle source, py::handle filename, py::handle mode);

// The code object of a module's source (text, bytes or syntax tree) as the module's load
// compiles it: the compiler's warnings (a SyntaxWarning for `x is 1`) are the program's, shown
// as python3 shows them at an import or a script's start, not filtered as the engine's own.
py::object compile_for_load(py::handle source, py::handle filename);

// Whether `failure`, raised while a source text was read, parsed or compiled, is the
// interpreter refusing the text: a syntax error, a text it cannot take (bytes that do not
// decode, a NUL character) or nesting and size beyond its limits. Under python3 the importer
// of such a file gets the same error: it is the user's.
bool refuses_source(const py::error_already_set& failure);

// Whether a failure of the compiler is one of its limits: nesting (RecursionError) or size
// (MemoryError) beyond what it takes.
bool is_compiler_limit(const py::error_already_set& failure);

// Runs `code` with `globals` (a dict, required) and `locals` (a mapping or None).
void load_code(py::handle code, py::handle globals, py::handle locals);

}  // namespace tolcore::code_tools
