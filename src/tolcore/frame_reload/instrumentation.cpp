#include "tolcore/frame_reload/instrumentation.hpp"

#include <functional>
#include <unordered_set>

#include "tolcore/code_tools/ast_tools.hpp"
#include "tolcore/frame_reload/prologues.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/recursion.hpp"

namespace tolcore::frame_reload {

namespace {

// The never-executed statement that gives a method the class cell: the compiler sees the name
// `super` and drops the unreachable block.
constexpr const char* kSuperStatement = "if False:\n    super()\n";

class Walk {
public:
    Walk() {
        py::object ast = pyutil::import_module("ast");
        function_def_ = ast.attr("FunctionDef");
        class_def_ = ast.attr("ClassDef");
    }

    bool is_function(py::handle node) const { return is_a(node, function_def_); }
    bool is_class(py::handle node) const { return is_a(node, class_def_); }

    // Calls `f` for each statement of the node's own statement lists: its body and branches,
    // and the bodies of its exception handlers and match cases.
    void statements_of(py::handle node, const std::function<void(py::handle)>& f) const {
        pyutil::RecursionGuard guard(" while instrumenting");
        for (const char* field : {"body", "orelse", "finalbody"}) each_in(node, field, f);
        for (const char* field : {"handlers", "cases"}) {
            py::object items = py::getattr(node, field, py::none());
            if (!PyList_Check(items.ptr())) continue;
            for (py::handle item : py::list(items)) each_in(item, "body", f);
        }
    }

    // Each definition once per call of a pass.
    bool first_visit(py::handle node) { return seen_.insert(node.ptr()).second; }

private:
    static bool is_a(py::handle node, const py::object& type) {
        return PyObject_TypeCheck(node.ptr(), reinterpret_cast<PyTypeObject*>(type.ptr()));
    }

    static void each_in(py::handle node, const char* field,
                        const std::function<void(py::handle)>& f) {
        py::object items = py::getattr(node, field, py::none());
        if (!PyList_Check(items.ptr())) return;
        // A snapshot: a visit changes the statement's own lists, never this one.
        for (py::handle item : py::list(items)) f(item);
    }

    py::object function_def_, class_def_;
    std::unordered_set<PyObject*> seen_;
};

// Below `node`, the functions reached without passing through another function (classes are
// entered) get `on_function`.
void each_function(Walk& walk, py::handle node,
                   const std::function<void(py::handle)>& on_function) {
    walk.statements_of(node, [&](py::handle statement) {
        if (walk.is_function(statement)) {
            if (walk.first_visit(statement)) on_function(statement);
            return;
        }
        each_function(walk, statement, on_function);
    });
}

// Below `node`, the classes reached without passing through another class (functions are
// entered) get `on_class`.
void each_outer_class(Walk& walk, py::handle node,
                      const std::function<void(py::handle)>& on_class) {
    walk.statements_of(node, [&](py::handle statement) {
        if (walk.is_class(statement)) {
            if (walk.first_visit(statement)) on_class(statement);
            return;
        }
        each_outer_class(walk, statement, on_class);
    });
}

void add_super_statement(py::handle function) {
    py::list statements = code_tools::parse_body(py::str(kSuperStatement));
    // The whole statement takes the definition's line: compile() checks that a node ends after
    // it starts.
    code_tools::set_line_numbers(statements[0], py::cast<long>(function.attr("lineno")));
    py::list body = function.attr("body");
    body.insert(static_cast<Py_ssize_t>(docstring_count(body)), statements[0]);
}

// ---- comprehensions

class ComprehensionRewriter {
public:
    ComprehensionRewriter() : ast_(pyutil::import_module("ast")) {
        for (const char* name : {"ListComp", "SetComp", "DictComp", "GeneratorExp"})
            kinds_.push_back(ast_.attr(name));
        node_type_ = ast_.attr("AST");
    }

    void visit(py::handle node) {
        pyutil::RecursionGuard guard(" while rewriting comprehensions");
        for (py::handle name : py::getattr(node, "_fields", py::tuple())) {
            py::object value = py::getattr(node, name, py::none());
            if (PyList_Check(value.ptr())) {
                py::list items = py::reinterpret_borrow<py::list>(value);
                for (size_t i = 0; i < items.size(); ++i) items[i] = rewritten(items[i]);
            } else if (py::isinstance(value, node_type_)) {
                py::setattr(node, name, rewritten(value));
            }
        }
    }

private:
    bool is_comprehension(py::handle node) const {
        for (const auto& kind : kinds_)
            if (py::isinstance(node, kind)) return true;
        return false;
    }

    // A comprehension becomes eval("<its text>"), the text a string constant node; the walk
    // does not go into it, so nested comprehensions are part of the outer text.
    py::object rewritten(py::handle node) {
        py::object value = py::reinterpret_borrow<py::object>(node);
        if (!py::isinstance(value, node_type_)) return value;
        if (!is_comprehension(value)) {
            visit(value);
            return value;
        }
        py::object text = ast_.attr("Constant")(ast_.attr("unparse")(value));
        py::object name =
            ast_.attr("Name")(py::arg("id") = "eval", py::arg("ctx") = ast_.attr("Load")());
        py::object call =
            ast_.attr("Call")(py::arg("func") = name, py::arg("args") = py::make_tuple(text),
                              py::arg("keywords") = py::list());
        call.attr("args") = py::list(call.attr("args"));
        for (py::handle made : {text, name, call}) ast_.attr("copy_location")(made, value);
        return call;
    }

    py::object ast_;
    std::vector<py::object> kinds_;
    py::object node_type_;
};

}  // namespace

py::object add_super_cells(py::handle tree) {
    Walk walk;
    each_outer_class(walk, tree, [&](py::handle cls) {
        // Methods, methods of nested classes: the functions of the class not inside another.
        each_function(walk, cls, &add_super_statement);
    });
    return py::reinterpret_borrow<py::object>(tree);
}

py::object instrument_source(py::handle tree) {
    add_super_cells(tree);
    Walk walk;
    add_module_prologue(tree);
    each_outer_class(walk, tree, [&](py::handle cls) {
        add_class_prologue(cls);
        each_function(walk, cls, &add_function_prologue);
    });
    each_function(walk, tree, &add_function_prologue);
    return py::reinterpret_borrow<py::object>(tree);
}

py::object rewrite_comprehensions(py::handle tree) {
    ComprehensionRewriter().visit(tree);
    return py::reinterpret_borrow<py::object>(tree);
}

}  // namespace tolcore::frame_reload
