#include "tolcore/objects/values/kept_values.hpp"

#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "tolcore/objects/base/container.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// One top-level statement of a body.
struct Statement {
    std::string text;                        // its lines, as they stand in the file
    std::unordered_set<std::string> bound;   // names it binds
    std::unordered_set<std::string> loaded;  // names it reads
    bool plain = false;  // an assignment or expression without functions, loops or imports

    bool mentions(const std::string& name) const { return bound.count(name) || loaded.count(name); }
};

struct Body {
    py::object lines;  // the file's lines the body was read from (kept: its identity is the key)
    std::string scope;
    bool found = false;
    std::vector<Statement> statements;
};

std::string type_name(py::handle node) {
    return py::cast<std::string>(py::type::handle_of(node).attr("__name__"));
}

bool is_one_of(const std::string& type, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (type == n) return true;
    return false;
}

// Collects the names of an expression or statement, not entering the bodies of functions (they
// run later, not when the body runs); marks the statement as not plain for syntax that computes
// beyond literals and names.
void collect(py::handle node, Statement& into) {
    std::string type = type_name(node);
    if (type == "Name") {
        std::string id = py::cast<std::string>(node.attr("id"));
        if (type_name(node.attr("ctx")) == "Store")
            into.bound.insert(id);
        else
            into.loaded.insert(id);
        return;
    }
    if (is_one_of(type, {"Lambda", "ListComp", "SetComp", "DictComp", "GeneratorExp", "NamedExpr",
                         "Await", "Yield", "YieldFrom"}))
        into.plain = false;
    if (is_one_of(type, {"FunctionDef", "AsyncFunctionDef"})) {
        into.bound.insert(py::cast<std::string>(node.attr("name")));
        for (py::handle d : node.attr("decorator_list")) collect(d, into);
        collect(node.attr("args"), into);
        if (!node.attr("returns").is_none()) collect(node.attr("returns"), into);
        return;
    }
    if (type == "ClassDef") into.bound.insert(py::cast<std::string>(node.attr("name")));
    if (is_one_of(type, {"Import", "ImportFrom"})) {
        for (py::handle alias : node.attr("names")) {
            py::object as = alias.attr("asname");
            std::string name = py::cast<std::string>(as.is_none() ? alias.attr("name") : as);
            into.bound.insert(name.substr(0, name.find('.')));
        }
    }
    if (is_one_of(type, {"Global", "Nonlocal"}))
        for (py::handle name : node.attr("names")) into.loaded.insert(py::cast<std::string>(name));
    for (py::handle child : pyutil::import_module("ast").attr("iter_child_nodes")(node))
        collect(child, into);
}

std::string lines_text(py::handle lines, long first, long last) {
    std::string text;
    long count = static_cast<long>(py::len(lines));
    for (long i = std::max(0L, first - 1); i < std::min(last, count); ++i)
        text += py::cast<std::string>(lines[py::int_(i)]);
    return text;
}

// The statements of the body at `scope` ("" for the module, "Outer.Inner" for a nested class).
Body read_body(py::handle lines, const std::string& scope) {
    Body body;
    body.lines = py::reinterpret_borrow<py::object>(lines);
    body.scope = scope;
    py::object tree;
    try {
        py::str text = py::str("").attr("join")(lines);
        tree = pyutil::import_module("ast").attr("parse")(text);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return body;
    }
    py::object statements = tree.attr("body");
    size_t start = 0;
    while (start < scope.size()) {
        size_t dot = scope.find('.', start);
        std::string part = scope.substr(start, dot == std::string::npos ? dot : dot - start);
        py::object inner;
        for (py::handle stmt : statements)
            if (type_name(stmt) == "ClassDef" && py::cast<std::string>(stmt.attr("name")) == part)
                inner = stmt.attr("body");  // the last definition of the name is the one bound
        if (!inner) return body;
        statements = inner;
        start = dot == std::string::npos ? scope.size() : dot + 1;
    }
    body.found = true;
    for (py::handle stmt : statements) {
        Statement s;
        std::string type = type_name(stmt);
        s.plain = is_one_of(type, {"Assign", "AugAssign", "AnnAssign", "Expr"});
        collect(stmt, s);
        s.text = lines_text(lines, py::cast<long>(stmt.attr("lineno")),
                            py::cast<long>(stmt.attr("end_lineno")));
        body.statements.push_back(std::move(s));
    }
    return body;
}

// The bodies read last, most recent first; few, so the lines they keep stay few.
std::deque<Body>& recent_bodies() {
    static auto* bodies = new std::deque<Body>();
    return *bodies;
}

const Body& body_of(py::handle lines, const std::string& scope) {
    auto& bodies = recent_bodies();
    for (const Body& b : bodies)
        if (b.lines.is(lines) && b.scope == scope) return b;
    bodies.push_front(read_body(lines, scope));
    if (bodies.size() > 8) bodies.pop_back();
    return bodies.front();
}

// The file lines behind a module node's symbol, or null.
py::object file_lines(const BaseObject& node) {
    auto owner = node.module();
    if (!owner) return py::object();
    py::object symbol = owner->symbol();
    if (symbol.is_none()) return py::object();
    py::object span = py::getattr(symbol, "span", py::none());
    if (span.is_none()) return py::object();
    py::object lines = py::getattr(span, "file_lines", py::none());
    return PyList_Check(lines.ptr()) ? lines : py::object();
}

bool is_builtin_name(const std::string& name, py::handle module_namespace) {
    py::str key(name);
    PyObject* builtins = PyEval_GetBuiltins();
    if (!builtins || !PyDict_Contains(builtins, key.ptr())) return false;
    // A module that binds the name itself does not mean the built-in.
    return !PyDict_Check(module_namespace.ptr()) ||
           !pyutil::require(PyDict_Contains(module_namespace.ptr(), key.ptr()));
}

std::vector<const Statement*> mentioning(const Body& body, const std::string& name) {
    std::vector<const Statement*> found;
    for (const Statement& s : body.statements)
        if (s.mentions(name)) found.push_back(&s);
    return found;
}

}  // namespace

bool source_keeps_value(const Object& live, const Object& fresh) {
    ContainerPtr live_parent = live.parent(), fresh_parent = fresh.parent();
    if (!live_parent || !fresh_parent || !live_parent->kind().is_a_symbolic_container() ||
        !fresh_parent->kind().is_a_symbolic_container())
        return false;
    if (!PyUnicode_Check(live.key.ptr())) return false;
    py::object old_lines = file_lines(live), new_lines = file_lines(fresh);
    if (!old_lines || !new_lines) return false;
    std::string scope = live_parent->relative_name();
    // Copies: reading the second body may drop the first from the recent ones.
    Body old_body = body_of(old_lines, scope);
    const Body& new_body = body_of(new_lines, scope);
    if (!old_body.found || !new_body.found) return false;

    const std::string& name = live.name;
    auto before = mentioning(old_body, name), after = mentioning(new_body, name);
    if (after.empty() || before.size() != after.size()) return false;
    py::object names = py::getattr(live.module()->py_obj, "__dict__", py::none());
    for (size_t i = 0; i < after.size(); ++i) {
        if (before[i]->text != after[i]->text || !after[i]->plain) return false;
        for (const std::string& loaded : after[i]->loaded)
            if (loaded != name && !is_builtin_name(loaded, names)) return false;
    }
    return true;
}

}  // namespace tolcore::objects
