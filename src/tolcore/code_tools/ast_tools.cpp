#include "tolcore/code_tools/ast_tools.hpp"

#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/recursion.hpp"
#include "tolcore/utils/package.hpp"

#include <unordered_set>
#include <vector>

namespace tolcore::code_tools {

namespace {

// Walks a tree the way ast.NodeTransformer.generic_visit does (every field, every list item
// that is a node, children before their parent) and stamps each node it reaches.
class LineStamper {
public:
    explicit LineStamper(long lineno) : lineno_(py::int_(lineno)) {}

    void visit(py::handle node) {
        // A node may be reached twice (the parser shares its context nodes); once is enough.
        if (!seen_.insert(node.ptr()).second) return;
        keep_.push_back(py::reinterpret_borrow<py::object>(node));
        pyutil::RecursionGuard guard(" while stamping line numbers");
        for (py::handle child : child_nodes(node)) visit(child);
        stamp(node);
    }

private:
    // compile() checks positions on 3.11: lineno and end_lineno go together, and on one line
    // the start column may not lie behind the end column.
    void stamp(py::handle node) const {
        py::setattr(node, "lineno", lineno_);
        py::setattr(node, "end_lineno", lineno_);
        py::object col = py::getattr(node, "col_offset", py::none());
        py::object end_col = py::getattr(node, "end_col_offset", py::none());
        if (PyLong_Check(col.ptr()) && PyLong_Check(end_col.ptr()) &&
            py::cast<long long>(col) > py::cast<long long>(end_col))
            py::setattr(node, "end_col_offset", col);
    }

    py::object lineno_;
    std::unordered_set<PyObject*> seen_;
    std::vector<py::object> keep_;  // keeps every visited node alive, so no address is reused
};

void body(py::module_& m) {
    m.def(
        "parse",
        [](py::object source, py::object filename, py::object mode) {
            return parse(source, filename, mode);
        },
        py::arg("source"), py::arg("filename") = "<unknown>", py::arg("mode") = "exec",
        "Parses source text into a syntax tree with the compiler.");
    m.def(
        "parse_body", [](py::object source) { return parse_body(source); }, py::arg("source"),
        "The top-level statements of a source text.");
    m.def(
        "set_line_numbers",
        [](py::object tree, long lineno) { return set_line_numbers(tree, lineno); },
        py::arg("tree"), py::arg("lineno"), "Stamps one line number onto every node of a tree.");
}

}  // namespace

py::module_ ast_tools_module() {
    utils::utils_package();
    return pyutil::submodule("utils.ast_tools", &body);
}

py::object parse(py::handle source, py::handle filename, py::handle mode) {
    // Looked up at each call: tests and tools patch builtins.compile.
    py::object compile = pyutil::import_module("builtins").attr("compile");
    py::object only_ast = pyutil::import_module("_ast").attr("PyCF_ONLY_AST");
    // Called from C++, compile() would otherwise take the future flags of whatever Python frame
    // happens to be innermost.
    return compile(source, filename, mode, only_ast, py::arg("dont_inherit") = true);
}

py::object parse(py::handle source) {
    return parse(source, py::str("<unknown>"), py::str("exec"));
}

py::list parse_body(py::handle source) {
    return parse(source).attr("body");
}

py::list child_nodes(py::handle node) {
    py::object node_type = pyutil::import_module("_ast").attr("AST");
    py::list children;
    py::object fields = py::getattr(node, "_fields", py::tuple());
    for (py::handle name : fields) {
        PyObject* raw = PyObject_GetAttr(node.ptr(), name.ptr());
        if (!raw) {
            // ast.iter_fields skips a field the node does not have.
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
            PyErr_Clear();
            continue;
        }
        py::object value = py::reinterpret_steal<py::object>(raw);
        if (PyList_Check(value.ptr())) {
            for (py::handle item : value)
                if (py::isinstance(item, node_type)) children.append(item);
        } else if (py::isinstance(value, node_type)) {
            children.append(value);
        }
    }
    return children;
}

py::object set_line_numbers(py::handle tree, long lineno) {
    LineStamper(lineno).visit(tree);
    return py::reinterpret_borrow<py::object>(tree);
}

}  // namespace tolcore::code_tools
