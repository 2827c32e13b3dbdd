#include "tolcore/code_tools/ast_tools.hpp"

#include "tolcore/compat.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/recursion.hpp"
#include "tolcore/pyutil/recursion_room.hpp"
#include "tolcore/utils/package.hpp"

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tolcore::code_tools {

namespace {

// Walks a tree the way ast.NodeTransformer.generic_visit does (every field, every list item
// that is a node, children before their parent) and stamps each node it reaches. Instrumenting
// a module stamps every prologue it places, so the walk goes through the C API with interned
// names and each node type's field names read once.
class LineStamper {
public:
    explicit LineStamper(long lineno)
        : node_type_(
              reinterpret_cast<PyTypeObject*>(pyutil::import_module("_ast").attr("AST").ptr())),
          lineno_(py::int_(lineno)) {}

    void visit(PyObject* node) {
        // A node may be reached twice (the parser shares its context nodes); once is enough.
        if (!seen_.insert(node).second) return;
        keep_.push_back(py::reinterpret_borrow<py::object>(node));
        pyutil::RecursionGuard guard(" while stamping line numbers");

        py::handle fields = fields_of(Py_TYPE(node));
        for (py::handle name : fields) {
            PyObject* raw = PyObject_GetAttr(node, name.ptr());
            if (!raw) {
                // ast.iter_fields skips a field the node does not have.
                if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
                PyErr_Clear();
                continue;
            }
            py::object value = py::reinterpret_steal<py::object>(raw);
            if (PyList_Check(raw)) {
                for (py::handle item : py::reinterpret_borrow<py::list>(value))
                    if (is_node(item.ptr())) visit(item.ptr());
            } else if (is_node(raw)) {
                visit(raw);
            }
        }
        stamp(node);
    }

private:
    bool is_node(PyObject* value) const { return PyObject_TypeCheck(value, node_type_); }

    // What the walk reads of a node type: its field names, and whether its nodes have columns.
    struct TypeShape {
        py::object fields;
        bool columns = false;
    };

    const TypeShape& shape_of(PyTypeObject* type) {
        auto found = shapes_.find(type);
        if (found != shapes_.end()) return found->second;
        py::handle cls(reinterpret_cast<PyObject*>(type));
        TypeShape shape{py::getattr(cls, "_fields", py::tuple()), false};
        for (py::handle name : py::getattr(cls, "_attributes", py::tuple()))
            shape.columns = shape.columns || py::str("col_offset").equal(name);
        return shapes_.emplace(type, std::move(shape)).first->second;
    }

    py::handle fields_of(PyTypeObject* type) { return shape_of(type).fields; }

    // compile() checks positions on 3.11: lineno and end_lineno go together, and on one line
    // the start column may not lie behind the end column.
    void stamp(PyObject* node) {
        pyutil::require(PyObject_SetAttr(node, pyutil::name<"lineno">().ptr(), lineno_.ptr()));
        pyutil::require(PyObject_SetAttr(node, pyutil::name<"end_lineno">().ptr(), lineno_.ptr()));
        if (!shape_of(Py_TYPE(node)).columns) return;
        py::object col = attribute_or_none(node, pyutil::name<"col_offset">());
        py::object end_col = attribute_or_none(node, pyutil::name<"end_col_offset">());
        if (PyLong_Check(col.ptr()) && PyLong_Check(end_col.ptr()) &&
            PyLong_AsLongLong(col.ptr()) > PyLong_AsLongLong(end_col.ptr()))
            pyutil::require(
                PyObject_SetAttr(node, pyutil::name<"end_col_offset">().ptr(), col.ptr()));
    }

    static py::object attribute_or_none(PyObject* node, py::handle name) {
        PyObject* raw = PyObject_GetAttr(node, name.ptr());
        if (raw) return py::reinterpret_steal<py::object>(raw);
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return py::none();
    }

    PyTypeObject* node_type_;
    py::object lineno_;
    std::unordered_set<PyObject*> seen_;
    std::vector<py::object> keep_;  // keeps every visited node alive, so no address is reused
    std::unordered_map<PyTypeObject*, TypeShape> shapes_;
};

// The copy of located_copy: each node's attribute dictionary copied, its node values and the
// nodes of its lists copied in turn, its line set.
class LocatedCopier {
public:
    explicit LocatedCopier(long lineno)
        : node_type_(
              reinterpret_cast<PyTypeObject*>(pyutil::import_module("_ast").attr("AST").ptr())),
          lineno_(py::int_(lineno)) {}

    py::object copy(PyObject* node) {
        PyObject* dict = compat::instance_dict(node);
        if (!dict || PyDict_GET_SIZE(dict) == 0) return py::reinterpret_borrow<py::object>(node);
        pyutil::RecursionGuard guard(" while copying a syntax tree");
        py::object made =
            pyutil::require_new(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(Py_TYPE(node))));
        py::object entries = pyutil::require_new(PyDict_Copy(dict));
        // Only values change, never the keys: the walk over the copy stays valid.
        PyObject *key, *value;
        Py_ssize_t position = 0;
        while (PyDict_Next(entries.ptr(), &position, &key, &value)) {
            if (PyObject_TypeCheck(value, node_type_)) {
                pyutil::require(PyDict_SetItem(entries.ptr(), key, copy(value).ptr()));
            } else if (PyList_Check(value)) {
                py::list items;
                for (py::handle item : py::reinterpret_borrow<py::list>(value))
                    items.append(PyObject_TypeCheck(item.ptr(), node_type_)
                                     ? copy(item.ptr())
                                     : py::reinterpret_borrow<py::object>(item));
                pyutil::require(PyDict_SetItem(entries.ptr(), key, items.ptr()));
            }
        }
        relocate(entries.ptr());
        pyutil::require(PyObject_GenericSetDict(made.ptr(), entries.ptr(), nullptr));
        return made;
    }

private:
    // As set_line_numbers stamps: lineno and end_lineno together, and no start column behind
    // the end column on the one line.
    void relocate(PyObject* entries) const {
        if (!PyDict_GetItemWithError(entries, pyutil::name<"lineno">().ptr())) {
            if (PyErr_Occurred()) throw py::error_already_set();
            return;
        }
        pyutil::require(PyDict_SetItem(entries, pyutil::name<"lineno">().ptr(), lineno_.ptr()));
        pyutil::require(PyDict_SetItem(entries, pyutil::name<"end_lineno">().ptr(), lineno_.ptr()));
        PyObject* col = PyDict_GetItemWithError(entries, pyutil::name<"col_offset">().ptr());
        PyObject* end = PyDict_GetItemWithError(entries, pyutil::name<"end_col_offset">().ptr());
        if (PyErr_Occurred()) throw py::error_already_set();
        if (col && end && PyLong_Check(col) && PyLong_Check(end) &&
            PyLong_AsLongLong(col) > PyLong_AsLongLong(end))
            pyutil::require(PyDict_SetItem(entries, pyutil::name<"end_col_offset">().ptr(), col));
    }

    PyTypeObject* node_type_;
    py::object lineno_;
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

// The base class of the syntax tree's nodes, kept for the life of the process as the node
// classes themselves are.
PyTypeObject* node_base() {
    static PyObject* base = py::object(pyutil::import_module("_ast").attr("AST")).release().ptr();
    return reinterpret_cast<PyTypeObject*>(base);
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
    // happens to be innermost. The program's limit bounds how deeply the tree may nest, as it
    // bounds the compile of the same text.
    pyutil::ProgramLimit limit;
    return compile(source, filename, mode, only_ast, py::arg("dont_inherit") = true);
}

py::object parse(py::handle source) {
    return parse(source, py::str("<unknown>"), py::str("exec"));
}

py::list parse_body(py::handle source) {
    return parse(source).attr("body");
}

py::object located_copy(py::handle tree, long lineno) {
    return LocatedCopier(lineno).copy(tree.ptr());
}

py::list child_nodes(py::handle node) {
    PyTypeObject* node_type = node_base();
    py::list children;
    py::object fields = py::getattr(node, pyutil::name<"_fields">(), py::tuple());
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
                if (PyObject_TypeCheck(item.ptr(), node_type)) children.append(item);
        } else if (PyObject_TypeCheck(value.ptr(), node_type)) {
            children.append(value);
        }
    }
    return children;
}

py::object set_line_numbers(py::handle tree, long lineno) {
    LineStamper(lineno).visit(tree.ptr());
    return py::reinterpret_borrow<py::object>(tree);
}

}  // namespace tolcore::code_tools
