// Code-object fields and rebuild, and the module that gathers the code-object tools: this file,
// the code-object tree (code_node.hpp) and the quiet compile and execute (compile_exec.hpp).
#pragma once

#include <pybind11/pybind11.h>

#include <set>
#include <string>
#include <vector>

namespace tolcore::code_tools {

namespace py = pybind11;

// tolvane.tolcore.utils.code_objects
py::module_ code_objects_module();

// A new code object with the fields named in `args` (a mapping of code-object field names)
// replaced; a name that is no code-object field raises ValueError and nothing is built.
py::object make_code(py::handle code, py::handle args);

// The same code `lines` further down in its file: its first line and, through it, every line
// and position of its own and of the code objects among its constants (the line tables count
// from the first line). Compiled text thus gets the file's lines without padding.
py::object moved_down(py::handle code, long lines);

// The code object's line table.
py::object get_line_table(py::handle code);

bool is_code(py::handle value);

// Every code object among the constants of `code` and of those below it, depth first, parents
// before their children (`code` itself not included).
std::vector<py::object> nested_codes(py::handle code);

// The names that `code` and the code objects below it read as globals or attributes
// (`co_names`); none for what is not a code object.
std::set<std::string> names_read(py::handle code);

}  // namespace tolcore::code_tools
