#include "tolcore/frame_reload/prologues.hpp"

#include <string>
#include <vector>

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

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

std::string name_of(py::handle arg) {
    return py::cast<std::string>(arg.attr("arg"));
}

// The values the restarted call receives: the positional parameters (positional-only first)
// and the star parameter, then the keyword-only parameters and the double-star parameter.
std::pair<std::string, std::string> call_arguments(py::handle arguments) {
    std::vector<std::string> positional, keywords;
    for (py::handle arg : arguments.attr("posonlyargs")) positional.push_back(name_of(arg));
    for (py::handle arg : arguments.attr("args")) positional.push_back(name_of(arg));
    py::object vararg = arguments.attr("vararg");
    if (!vararg.is_none()) positional.push_back("*" + name_of(vararg));
    for (py::handle arg : arguments.attr("kwonlyargs")) {
        std::string name = name_of(arg);
        keywords.push_back("\"" + name + "\": " + name);
    }
    py::object kwarg = arguments.attr("kwarg");
    if (!kwarg.is_none()) keywords.push_back("**" + name_of(kwarg));
    return {joined(positional), joined(keywords)};
}

bool is_future_import(py::handle statement) {
    py::object ast = pyutil::import_module("ast");
    return py::isinstance(statement, ast.attr("ImportFrom")) &&
           py::str("__future__").equal(statement.attr("module"));
}

py::list prologue_statements(const py::str& text, long lineno) {
    py::object tree = code_tools::parse(text);
    code_tools::set_line_numbers(tree, lineno);
    return tree.attr("body");
}

// The first line of a definition, its first decorator's when it has decorators: the first
// line of its code, where a jump to the definition lands and where an error breakpoint stops
// the parked frame.
long first_line_of(py::handle node) {
    py::list decorators = node.attr("decorator_list");
    py::handle first = decorators.empty() ? node : py::handle(decorators[0]);
    return py::cast<long>(first.attr("lineno"));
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

py::str function_prologue_text(py::handle function_node) {
    auto [args, kw] = call_arguments(function_node.attr("args"));
    std::string call =
        "__method_frame_reload_handler__([" + args + "], {" + kw + "}, " + kMementosVar + ")";
    return py::str(line(0, kModeTest) + line(4, kIsRestart) + restart_branch(8, call) +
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

py::object add_function_prologue(py::handle node) {
    py::list body = node.attr("body");
    size_t kept = docstring_count(body);
    py::list statements = prologue_statements(function_prologue_text(node), first_line_of(node));
    py::list spliced;
    for (size_t i = 0; i < kept; ++i) spliced.append(body[i]);
    for (py::handle statement : statements) spliced.append(statement);
    for (size_t i = kept; i < body.size(); ++i) spliced.append(body[i]);
    node.attr("body") = spliced;
    return py::reinterpret_borrow<py::object>(node);
}

py::object add_module_prologue(py::handle node) {
    py::list body = node.attr("body");
    size_t front = docstring_count(body);
    py::list spliced;
    for (size_t i = 0; i < front; ++i) spliced.append(body[i]);
    // The future imports that lead the module stay ahead of the prologue, in their order and
    // with their lines: the compiler takes a future import for one at the beginning of the
    // file only while the lines of the future imports before it do not exceed its own.
    size_t next = front;
    while (next < body.size() && is_future_import(body[next])) spliced.append(body[next++]);
    for (py::handle statement : prologue_statements(module_prologue_text(), 1))
        spliced.append(statement);
    for (size_t i = next; i < body.size(); ++i) spliced.append(body[i]);
    node.attr("body") = spliced;
    return py::reinterpret_borrow<py::object>(node);
}

py::object add_class_prologue(py::handle node) {
    py::list body = node.attr("body");
    size_t kept = docstring_count(body);
    py::object statement = prologue_statements(class_prologue_text(), first_line_of(node))[0];
    py::list otherwise = statement.attr("orelse");
    for (size_t i = kept; i < body.size(); ++i) otherwise.append(body[i]);
    py::list spliced;
    for (size_t i = 0; i < kept; ++i) spliced.append(body[i]);
    spliced.append(statement);
    node.attr("body") = spliced;
    return py::reinterpret_borrow<py::object>(node);
}

}  // namespace tolcore::frame_reload
