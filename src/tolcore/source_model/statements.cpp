/*
 * Selects, for several statements and the conditional expression, the parts of the Python ast node
 * that become children, and appends them to child_nodes as owned references. For an if statement,
 * collect_child_nodes also reads the test into test_reads_, so it has to run before
 * collect_references, which adds those reads to the module. IfNode further decides whether it is
 * the main guard and marks the children it makes accordingly.
 */
#include "tolcore/source_model/statements.hpp"

#include "tolcore/source_model/pyast.hpp"

namespace tolcore::source_model {

namespace {

void push(std::vector<py::object>& out, py::handle item) {
    out.push_back(py::reinterpret_borrow<py::object>(item));
}

void push_all(std::vector<py::object>& out, py::handle node, PyObject* field) {
    for (py::handle item : pyast::items(node, field)) push(out, item);
}

// getattr(node, name) or null when the attribute is missing.
py::object optional_attr(py::handle node, PyObject* name) {
    PyObject* value = PyObject_GetAttr(node.ptr(), name);
    if (!value) {
        // Other errors, such as one raised inside a property, go on to the caller. The null object
        // returned below differs from None, which can be a real attribute value.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return py::object();
    }
    return py::reinterpret_steal<py::object>(value);
}

}  // namespace

void ExprNode::collect_child_nodes() {
    push(child_nodes, pyast::get(node, pyast::names().value));
}

long ExprNode::end_line() const {
    return pyast::get_long(node, pyast::names().end_lineno);
}

void ReturnNode::collect_child_nodes() {
    py::object value = pyast::get(node, pyast::names().value);
    if (!value.is_none()) push(child_nodes, value);
}

void IfNode::collect_child_nodes() {
    push_all(child_nodes, node, pyast::names().body);
    // Read here, where the statement's own fields are: a conditional expression (IfExpNode)
    // has its test among its children.
    test_reads_.read(*this, pyast::get(node, pyast::names().test));
}

void IfNode::collect_references() {
    AstNode::collect_references();
    test_reads_.add_to(module);
}

namespace {

// The test of a main guard: `__name__` compared with "__main__".
bool is_main_guard_test(py::handle test) {
    const auto& n = pyast::names();
    const auto& t = pyast::types();
    // Works by attributes, not node type: a test without left, such as a call or a bare name, is
    // no guard. The name has to stand on the left: "__main__" == __name__ gives false, because a
    // constant has no id.
    py::object left = optional_attr(test, n.left);
    if (!left) return false;
    py::object id = optional_attr(left, n.id);
    py::object comparators = id ? optional_attr(test, n.comparators) : py::object();
    if (!id || !PyUnicode_Check(id.ptr()) || pyast::to_str(id) != "__name__" || !comparators ||
        !PyList_Check(comparators.ptr()) || PyList_GET_SIZE(comparators.ptr()) == 0)
        return false;
    py::handle first(PyList_GET_ITEM(comparators.ptr(), 0));
    // Python's ast gives ops and comparators the same length, so ops has a first item once
    // comparators is known not to be empty. The first pair alone decides.
    py::handle op(PyList_GET_ITEM(pyast::get(test, n.ops).ptr(), 0));
    // A negated comparison tests that the module does not run as the main program.
    bool negated = pyast::is(op, t.NotEq) || pyast::is(op, t.IsNot);
    if (negated || !pyast::is(first, t.Constant)) return false;
    py::object value = pyast::get(first, n.value);
    return PyUnicode_Check(value.ptr()) && pyast::to_str(value) == "__main__";
}

}  // namespace

bool is_main_guard(py::handle statement) {
    // The type is tested first because many other statements have no test field.
    return pyast::is(statement, pyast::types().If) &&
           is_main_guard_test(pyast::get(statement, pyast::names().test));
}

bool IfNode::is_main_guard() {
    // make_child asks again for each child, so the first answer is kept.
    if (!main_guard_) main_guard_ = is_main_guard_test(pyast::get(node, pyast::names().test));
    return *main_guard_;
}

BaseAstNode::Ptr IfNode::make_child(py::handle ast_node, BaseAstNode* parent) {
    Ptr child = AstNode::make_child(ast_node, parent);
    if (is_main_guard()) child->in_main_guard = true;
    return child;
}

void TryNode::collect_child_nodes() {
    const auto& n = pyast::names();
    // Handlers add the statements of their bodies, not themselves, and come before the try body,
    // so child_nodes is not in source order.
    for (py::handle handler : pyast::items(node, n.handlers))
        push_all(child_nodes, handler, n.body);
    push_all(child_nodes, node, n.body);
    push_all(child_nodes, node, n.orelse);
    push_all(child_nodes, node, n.finalbody);
}

void WithNode::collect_child_nodes() {
    push_all(child_nodes, node, pyast::names().body);
}

void IfExpNode::collect_child_nodes() {
    const auto& n = pyast::names();
    // The order is that of the source text: a if c else b gives a, c, b.
    push(child_nodes, pyast::get(node, n.body));
    push(child_nodes, pyast::get(node, n.test));
    push(child_nodes, pyast::get(node, n.orelse));
}

}  // namespace tolcore::source_model
