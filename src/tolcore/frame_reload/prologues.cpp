#include "tolcore/frame_reload/prologues.hpp"

#include <string>
#include <utility>

#include "tolcore/code_tools/ast_tools.hpp"
#include "tolcore/frame_reload/contract.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::frame_reload {

namespace {

// One line of a prologue: `depth` blanks, the text and a line break.
std::string line(int depth, const std::string& text) {
    return std::string(static_cast<size_t>(depth), ' ') + text + "\n";
}

const std::string kModeTest = std::string("if '") + kModeVar + "' in locals():";
const std::string kFunctionModeTest =
    std::string("if ") + kRestartedVar + " and '" + kModeVar + "' in locals():";
const std::string kIsRestart =
    std::string("if locals()['") + kModeVar + "'] == '" + kRestart + "':";
const std::string kIsDrop = std::string("elif locals()['") + kModeVar + "'] == '" + kDrop + "':";

// The handler's result, then the sleep loop of a failed restart: lines 3 to 7 of every template,
// the result line at `depth`.
std::string restart_branch(int depth, const std::string& call) {
    return line(depth, std::string(kResultVar) + " = " + call) +
           line(depth, std::string("if ") + kResultVar + ".error:") +
           line(depth + 4, "while True:") + line(depth + 8, "__zt_sleep__()");
}

// The never-executed statement that gives a method the class cell: the compiler sees the name
// `super` and drops the unreachable block.
constexpr const char* kSuperStatement = "if False:\n    super()\n";

bool is_future_import(py::handle statement) {
    py::object ast = pyutil::import_module("ast");
    return py::isinstance(statement, ast.attr("ImportFrom")) &&
           py::str("__future__").equal(statement.attr("module"));
}

// The first line of a definition, its first decorator's when it has decorators: the first
// line of its code, where a jump to the definition lands and where an error breakpoint stops
// the parked frame.
long first_line_of(py::handle node) {
    py::list decorators = node.attr("decorator_list");
    py::handle first = decorators.empty() ? node : py::handle(decorators[0]);
    return py::cast<long>(first.attr("lineno"));
}

// A new syntax-tree node at the place of `at`.
template <class... Fields>
py::object node_at(const char* kind, py::handle at, Fields&&... fields) {
    py::object ast = pyutil::import_module("ast");
    py::object made = ast.attr(kind)(std::forward<Fields>(fields)...);
    ast.attr("copy_location")(made, at);
    return made;
}

py::object name_at(py::handle name, py::handle at) {
    return node_at("Name", at, py::arg("id") = name,
                   py::arg("ctx") = pyutil::import_module("ast").attr("Load")());
}

// What the restarted call receives, as the prologue's list and dict: the positional
// parameters (positional-only first) and the star parameter, then the keyword-only parameters
// and the double-star parameter; the nodes that parsing `[a, b, *args], {"c": c, **kw}` gives.
void fill_call_arguments(py::handle call, py::handle arguments) {
    py::list positional, keys, values;
    for (const char* field : {"posonlyargs", "args"})
        for (py::handle arg : arguments.attr(field))
            positional.append(name_at(arg.attr("arg"), call));
    py::object vararg = arguments.attr("vararg");
    if (!vararg.is_none())
        positional.append(node_at("Starred", call,
                                  py::arg("value") = name_at(vararg.attr("arg"), call),
                                  py::arg("ctx") = pyutil::import_module("ast").attr("Load")()));
    for (py::handle arg : arguments.attr("kwonlyargs")) {
        keys.append(node_at("Constant", call, py::arg("value") = arg.attr("arg")));
        values.append(name_at(arg.attr("arg"), call));
    }
    py::object kwarg = arguments.attr("kwarg");
    if (!kwarg.is_none()) {
        keys.append(py::none());
        values.append(name_at(kwarg.attr("arg"), call));
    }
    py::list passed = call.attr("args");
    passed[0].attr("elts") = positional;
    passed[1].attr("keys") = keys;
    passed[1].attr("values") = values;
}

// `body` with `statements` in front of all but its first `kept` statements.
py::list spliced(py::list body, size_t kept, py::handle statements) {
    py::list made;
    for (size_t i = 0; i < kept && i < body.size(); ++i) made.append(body[i]);
    for (py::handle statement : statements) made.append(statement);
    for (size_t i = kept; i < body.size(); ++i) made.append(body[i]);
    return made;
}

}  // namespace

size_t docstring_count(py::handle body) {
    py::list statements = py::reinterpret_borrow<py::list>(body);
    if (statements.empty()) return 0;
    py::object ast = pyutil::import_module("ast");
    py::handle first = statements[0];
    if (!py::isinstance(first, ast.attr("Expr"))) return 0;
    py::object value = first.attr("value");
    return py::isinstance(value, ast.attr("Constant")) &&
                   py::isinstance<py::str>(value.attr("value"))
               ? 1
               : 0;
}

py::str function_prologue_text() {
    std::string call = std::string("__method_frame_reload_handler__([], {}, ") + kMementosVar + ")";
    return py::str(line(0, kFunctionModeTest) + line(4, kIsRestart) + restart_branch(8, call) +
                   line(8, "else:") + line(12, std::string("return ") + kResultVar + ".ret") +
                   line(4, kIsDrop) + line(8, "return None;") +
                   line(0, std::string(kMementosVar) + " = __create_function_mementos__()"));
}

py::str module_prologue_text() {
    std::string call = std::string("__module_frame_reload_handler__(") + kMementosVar + ")";
    return py::str(line(0, kModeTest) + line(3, kIsRestart) + restart_branch(8, call) +
                   line(8, "else:") +
                   line(12, std::string("globals().update(") + kResultVar +
                                ".ret.__dict__);raise __ReturnFromModule__") +
                   line(3, kIsDrop) + line(8, "raise __ReturnFromModule__") +
                   line(0, std::string(kMementosVar) + " = __create_module_mementos__()"));
}

py::str class_prologue_text() {
    std::string call = std::string("__class_frame_reload_handler__(") + kMementosVar + ")";
    return py::str(
        line(0, kModeTest) + line(4, kIsRestart) + restart_branch(8, call) +
        line(8, std::string("else: __zt_return__ = locals().update(") + kResultVar + ".ret)") +
        line(4, kIsDrop) + line(8, "__zt_pass__ = True") + line(0, "else:") + std::string(kIndent) +
        kMementosVar + " = __create_class_mementos__()\n");
}

// ---- PrologueTemplates

py::list PrologueTemplates::copy_of(py::object& parsed, py::handle text, long lineno) {
    if (!parsed) parsed = code_tools::parse(text);
    return code_tools::located_copy(parsed, lineno).attr("body");
}

py::list PrologueTemplates::function_statements(py::handle function_node) {
    py::list made = copy_of(function_, function_prologue_text(), first_line_of(function_node));
    // if ...: / if ...: / __zt_result__ = <the call>
    py::list outer = made[0].attr("body");
    py::list restart = outer[0].attr("body");
    py::object call = restart[0].attr("value");
    fill_call_arguments(call, function_node.attr("args"));
    return made;
}

py::list PrologueTemplates::module_statements() {
    return copy_of(module_, module_prologue_text(), 1);
}

py::object PrologueTemplates::class_statement(py::handle class_node) {
    return copy_of(class_, class_prologue_text(), first_line_of(class_node))[0];
}

py::object PrologueTemplates::super_statement(py::handle function_node) {
    return copy_of(super_, py::str(kSuperStatement),
                   py::cast<long>(function_node.attr("lineno")))[0];
}

// ---- splices

py::object add_function_prologue(py::handle node, PrologueTemplates& templates) {
    py::list body = node.attr("body");
    node.attr("body") = spliced(body, docstring_count(body), templates.function_statements(node));
    return py::reinterpret_borrow<py::object>(node);
}

py::object add_module_prologue(py::handle node, PrologueTemplates& templates) {
    py::list body = node.attr("body");
    // The future imports that lead the module stay ahead of the prologue, in their order and
    // with their lines: the compiler takes a future import for one at the beginning of the
    // file only while the lines of the future imports before it do not exceed its own.
    size_t front = docstring_count(body);
    while (front < body.size() && is_future_import(body[front])) ++front;
    node.attr("body") = spliced(body, front, templates.module_statements());
    return py::reinterpret_borrow<py::object>(node);
}

py::object add_class_prologue(py::handle node, PrologueTemplates& templates) {
    py::list body = node.attr("body");
    size_t kept = docstring_count(body);
    py::object statement = templates.class_statement(node);
    py::list otherwise = statement.attr("orelse");
    py::list made;
    for (size_t i = 0; i < body.size(); ++i) (i < kept ? made : otherwise).append(body[i]);
    made.append(statement);
    node.attr("body") = made;
    return py::reinterpret_borrow<py::object>(node);
}

void add_super_statement(py::handle function, PrologueTemplates& templates) {
    py::list body = function.attr("body");
    body.insert(static_cast<Py_ssize_t>(docstring_count(body)),
                templates.super_statement(function));
}

}  // namespace tolcore::frame_reload
