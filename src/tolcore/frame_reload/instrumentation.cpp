#include "tolcore/frame_reload/instrumentation.hpp"

#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tolcore/code_tools/ast_tools.hpp"
#include "tolcore/frame_reload/prologues.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/recursion.hpp"

namespace tolcore::frame_reload {

namespace {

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
    void statements_of(py::handle node, const std::function<void(py::handle)>& f) {
        pyutil::RecursionGuard guard(" while instrumenting");
        const Lists& lists = lists_of(node);
        for (py::handle field : lists.statements) each_in(node, field, f);
        for (py::handle field : lists.clauses) {
            py::object items = node.attr(field);
            if (!PyList_Check(items.ptr())) continue;
            for (py::handle item : py::list(items)) each_in(item, pyutil::name<"body">(), f);
        }
    }

    // Each definition once per call of a pass.
    bool first_visit(py::handle node) { return seen_.insert(node.ptr()).second; }

private:
    static bool is_a(py::handle node, const py::object& type) {
        return PyObject_TypeCheck(node.ptr(), reinterpret_cast<PyTypeObject*>(type.ptr()));
    }

    // The statement lists a node type has, among its fields: lists of statements, and lists of
    // clauses (handlers, match cases) that each have a body.
    struct Lists {
        std::vector<py::object> statements, clauses;
    };

    const Lists& lists_of(py::handle node) {
        PyTypeObject* type = Py_TYPE(node.ptr());
        auto found = lists_.find(type);
        if (found != lists_.end()) return found->second;
        Lists lists;
        py::object fields = py::getattr(py::type::handle_of(node), "_fields", py::tuple());
        for (const char* name : {"body", "orelse", "finalbody", "handlers", "cases"}) {
            py::str field(name);
            if (!fields.contains(field)) continue;
            bool clause = std::string_view(name) == "handlers" || std::string_view(name) == "cases";
            (clause ? lists.clauses : lists.statements)
                .push_back(pyutil::import_module("sys").attr("intern")(field));
        }
        return lists_.emplace(type, std::move(lists)).first->second;
    }

    static void each_in(py::handle node, py::handle field,
                        const std::function<void(py::handle)>& f) {
        PyObject* raw = PyObject_GetAttr(node.ptr(), field.ptr());
        if (!raw) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
            PyErr_Clear();
            return;
        }
        py::object items = py::reinterpret_steal<py::object>(raw);
        if (!PyList_Check(raw)) return;
        // A snapshot: a visit changes the statement's own lists, never this one.
        for (py::handle item : py::list(items)) f(item);
    }

    py::object function_def_, class_def_;
    std::unordered_set<PyObject*> seen_;
    std::unordered_map<PyTypeObject*, Lists> lists_;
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

namespace {

void add_super_cells(py::handle tree, Walk& walk, PrologueTemplates& templates) {
    each_outer_class(walk, tree, [&](py::handle cls) {
        // Methods, methods of nested classes: the functions of the class not inside another.
        each_function(walk, cls, [&](py::handle f) { add_super_statement(f, templates); });
    });
}

}  // namespace

py::object add_super_cells(py::handle tree) {
    Walk walk;
    PrologueTemplates templates;
    add_super_cells(tree, walk, templates);
    return py::reinterpret_borrow<py::object>(tree);
}

py::object instrument_source(py::handle tree) {
    PrologueTemplates templates;
    {
        Walk preparing;
        add_super_cells(tree, preparing, templates);
    }
    Walk walk;
    add_module_prologue(tree, templates);
    each_outer_class(walk, tree, [&](py::handle cls) {
        add_class_prologue(cls, templates);
        each_function(walk, cls, [&](py::handle f) { add_function_prologue(f, templates); });
    });
    each_function(walk, tree, [&](py::handle f) { add_function_prologue(f, templates); });
    return py::reinterpret_borrow<py::object>(tree);
}

py::object rewrite_comprehensions(py::handle tree) {
    ComprehensionRewriter().visit(tree);
    return py::reinterpret_borrow<py::object>(tree);
}

}  // namespace tolcore::frame_reload
