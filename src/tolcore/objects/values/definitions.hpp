// Definitions as the value kinds read them from the source model, and running a definition of
// the new source inside the live module.
//
// A definition that a reload binds anew is executed in the live module's namespace, as the
// module's own code would execute it, so the functions it makes see the live globals (never the
// sandbox's): compiled for the module's file with the file's real lines and columns and the
// future flags that the new source itself has in effect.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tolcore/objects/base/node.hpp"

namespace tolcore::objects {

// The first line (the first decorator line of a decorated definition) and the last line of a
// definition, when the symbol's span has both, and the module node whose file they are lines of
// (null when unknown). Used within one call, while the module node lives.
struct DefinitionLines {
    long first = 0;
    long last = 0;
    const BaseObject* module = nullptr;
    // Whether code compiled from `code_file` at `line` lies within the definition; the module's
    // file is read only for code whose line falls within.
    bool holds(py::handle code_file, long line) const;
};
std::optional<DefinitionLines> definition_lines(py::handle symbol);
// The same, of the definition of a node of the module `module_node` (which gives the file).
std::optional<DefinitionLines> definition_lines(py::handle symbol, const BaseObject* module_node);
// The same for the child `name` of the symbol `table`.
std::optional<DefinitionLines> definition_lines_at(py::handle table, const std::string& name,
                                                   const BaseObject* module_node);
// `lines` as lines of the file of the module `module_node`.
std::optional<DefinitionLines> with_module(std::optional<DefinitionLines> lines,
                                           const BaseObject* module_node);

// The text of a definition: its lines from the first decorator line to the last one, trailing
// white space removed; none when the symbol's span has no such text (or there is no symbol).
std::optional<std::string> definition_text(py::handle symbol);

// The same as a view into the file's lines where the source model's own span has them (no copy:
// the comparison reads the text of every definition of a module); `owned` keeps a text that had
// to be made. The view lives as long as the symbol.
std::optional<std::string_view> definition_text_view(py::handle symbol, std::string& owned);

// The header of a function definition: its lines from the `def` line to the one before its body
// (the one line of a one-line definition), whose defaults and annotations are evaluated as the
// definition runs; none for the symbol of another statement. A view into the file's lines, which
// lives as long as the symbol.
std::optional<std::string_view> definition_header(py::handle symbol);

// The decorator lines of a definition, joined; "" for the symbol of another statement.
std::string decorator_text(py::handle symbol);
// Whether two definitions' decorator lines differ.
bool decorators_differ(py::handle symbol, py::handle other);

// Whether the symbol is that of a function definition, or of a function or class definition.
bool is_function_definition(py::handle symbol);
bool is_definition(py::handle symbol);

// The source symbol of a node: its own, else the owning module's symbol at the node's name
// relative to its module; None when there is none.
py::object symbol_of(const BaseObject& node);

// The file name the compiler is given for the code of a module node: its `path`, else the live
// module's `__file__`.
py::object module_file(const BaseObject& module_node);

// The `from __future__` flags in effect in the new source of `node`: those its compiled code
// carries (`code` may be null), and those its module's namespace shows it imported.
int future_flags(const BaseObject& node, py::handle code);

// The text to parse for the definition of `symbol`, whether it stands in the first column or
// indented in a block (an `if`, `try` or `with` at module level): an indented one is wrapped in
// a header of its own, so that its lines, columns and multi-line strings stay as written.
// AttributeError when the symbol has no definition text.
struct ParsableDefinition {
    py::str source;
    long shift = 0;        // what to add to a parsed line to give the file's line
    bool wrapped = false;  // the definition is the body of a wrapping statement
};
ParsableDefinition parsable_definition(py::handle symbol);

// The syntax tree of that definition: a module of its one statement, whose nodes carry the
// file's own lines and columns. `parse` turns the text it is given into a module tree (compile
// with PyCF_ONLY_AST).
py::object definition_tree(const ParsableDefinition& definition,
                           const std::function<py::object(py::handle)>& parse);

// Executes the definition of `symbol` in `globals`, compiled once for `filename` with `flags`
// from its text above, placed at the file's lines, so that every line and column of its code is
// the file's own. What the definition raises propagates; the definition binds its own name.
void run_definition(py::handle symbol, py::handle filename, py::handle globals, int flags);

// Whether the definition of `new_node` (a node of the new tree) can be run for `live`: the new
// node has a function or class definition with its text, and `live` sits at module level.
bool materialisable(const Object& live, const BaseObject& new_node);

// Runs that definition (`code`: the new node's compiled code, or null) in the live module of
// `live` and returns the value it bound under the live node's name (null when it bound none).
py::object materialise(const Object& live, const BaseObject& new_node, py::handle code);

}  // namespace tolcore::objects
