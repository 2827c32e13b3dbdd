#include "tolcore/objects/module/trimming.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/module/main_guards.hpp"
#include "tolcore/objects/module/module.hpp"
#include "tolcore/objects/module/registry.hpp"
#include "tolcore/objects/module/sandbox.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/source_index/line_mapping.hpp"
#include "tolcore/utils/greenlet_frames.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::objects {

namespace {

py::module_ ast() {
    return pyutil::import_module("ast");
}

bool is_a(py::handle node, const py::module_& ast_module, const char* type) {
    return py::isinstance(node, ast_module.attr(type));
}

// Whether a frame runs the module body of the file.
bool runs_module_body(py::handle frame, const std::string& resolved_path) {
    py::object code = frame.attr("f_code");
    if (code.attr("co_name").cast<std::string>() != "<module>") return false;
    py::object file = code.attr("co_filename");
    if (file.cast<std::string>() == resolved_path) return true;
    return resolved_path_of(file) == resolved_path;
}

// Collects what syntax nodes bind in the enclosing (module) scope. The walk keeps its own
// stack: a statement may nest as deeply as the compiler takes (a chain of a thousand terms),
// deeper than a recursion within the interpreter's limit reaches.
class Binder {
public:
    explicit Binder(std::vector<std::string>& out) : ast_(ast()), out_(out) {}

    void visit(py::handle root) {
        std::vector<py::object> pending{py::reinterpret_borrow<py::object>(root)};
        while (!pending.empty()) {
            py::object node = std::move(pending.back());
            pending.pop_back();
            if (!binds_below(node)) continue;
            py::list children(ast_.attr("iter_child_nodes")(node));
            // In source order: the last child is taken first.
            for (size_t i = children.size(); i-- > 0;) pending.push_back(children[i]);
        }
    }

private:
    // Adds what `node` itself binds; whether its children may bind more.
    bool binds_below(py::handle node) {
        if (is_a(node, ast_, "FunctionDef") || is_a(node, ast_, "AsyncFunctionDef") ||
            is_a(node, ast_, "ClassDef")) {
            add(node.attr("name"));
            return false;  // their bodies are scopes of their own
        }
        if (is_a(node, ast_, "Lambda") || is_a(node, ast_, "ListComp") ||
            is_a(node, ast_, "SetComp") || is_a(node, ast_, "DictComp") ||
            is_a(node, ast_, "GeneratorExp"))
            return false;
        if (is_a(node, ast_, "Import") || is_a(node, ast_, "ImportFrom")) {
            bool plain = is_a(node, ast_, "Import");
            for (py::handle alias : node.attr("names")) {
                py::object as = alias.attr("asname");
                std::string name = alias.attr("name").cast<std::string>();
                if (!as.is_none())
                    add(as);
                else if (plain)
                    add(py::str(name.substr(0, name.find('.'))));
                else if (name != "*")
                    add(py::str(name));
            }
            return false;
        }
        if (is_a(node, ast_, "Name")) {
            if (is_a(node.attr("ctx"), ast_, "Store")) add(node.attr("id"));
            return false;
        }
        for (const char* field : {"name", "rest"}) {
            // except ... as name; match captures (`case x`, `case [*rest]`, `case {**rest}`)
            if (!is_a(node, ast_, "ExceptHandler") && !is_a(node, ast_, "MatchAs") &&
                !is_a(node, ast_, "MatchStar") && !is_a(node, ast_, "MatchMapping"))
                break;
            py::object value = py::getattr(node, field, py::none());
            if (PyUnicode_Check(value.ptr())) add(value);
        }
        return true;
    }

private:
    void add(py::handle name) {
        std::string text = name.cast<std::string>();
        if (std::find(out_.begin(), out_.end(), text) == out_.end()) out_.push_back(text);
    }

    py::module_ ast_;
    std::vector<std::string>& out_;
};

// The module-body frame of the file on the stack of a suspended greenlet, or None: a main thread
// that switched from its top level into a greenlet (`HUB.switch()` below `HUB = greenlet(loop)`,
// a scheduler's hub) runs that greenlet's frames, whose oldest has no caller, and the module
// body waits in the thread's main greenlet.
py::object module_frame_in_greenlets(const std::string& resolved_path) {
    for (py::object& top : utils::suspended_greenlet_frames())
        for (py::object frame = top; !frame.is_none(); frame = frame.attr("f_back"))
            if (runs_module_body(frame, resolved_path)) return frame;
    return py::none();
}

}  // namespace

py::object live_module_frame(const std::string& resolved_path) {
    py::object main = pyutil::import_module("threading").attr("main_thread")();
    py::dict frames = pyutil::import_module("sys").attr("_current_frames")();
    py::object ident = main.attr("ident");
    if (ident.is_none() || !frames.contains(ident)) return py::none();
    for (py::object frame = frames[ident]; !frame.is_none(); frame = frame.attr("f_back"))
        if (runs_module_body(frame, resolved_path)) return frame;
    return module_frame_in_greenlets(resolved_path);
}

long frame_line(py::handle frame) {
    py::object line = frame.attr("f_lineno");
    if (!line.is_none()) return line.cast<long>();
    long last = frame.attr("f_lasti").cast<long>();
    long found = 0;
    for (py::handle entry : frame.attr("f_code").attr("co_lines")()) {
        auto range = py::reinterpret_borrow<py::tuple>(entry);
        if (range[0].cast<long>() > last) break;
        if (!range[2].is_none()) found = range[2].cast<long>();
    }
    return found;
}

void drop_frames_off_stack(py::dict spans) {
    if (spans.empty()) return;
    std::unordered_set<PyObject*> on_stack;
    py::dict frames = pyutil::import_module("sys").attr("_current_frames")();
    for (auto item : frames)
        for (py::object f = py::reinterpret_borrow<py::object>(item.second); !f.is_none();
             f = f.attr("f_back"))
            on_stack.insert(f.ptr());
    py::list keys(spans.attr("keys")());
    for (py::handle frame : keys)
        if (!on_stack.count(frame.ptr())) PyDict_DelItem(spans.ptr(), frame.ptr());
}

size_t cut_position(py::handle body, long line) {
    size_t i = 0;
    for (py::handle statement : body) {
        py::object end = statement.attr("end_lineno");
        if (!end.is_none() && end.cast<long>() >= line) return i;
        ++i;
    }
    return i;
}

std::vector<bool> left_out_statements(py::handle body, std::optional<long> line, bool main_tests) {
    size_t cut = line ? cut_position(body, *line) : std::numeric_limits<size_t>::max();
    std::vector<bool> left_out;
    for (py::handle statement : body)
        left_out.push_back(left_out.size() >= cut || (main_tests && holds_main_test(statement)));
    return left_out;
}

std::vector<std::string> names_bound_by(const std::vector<py::object>& statements) {
    std::vector<std::string> names;
    Binder binder(names);
    for (const py::object& statement : statements) binder.visit(statement);
    return names;
}

py::object SandboxModule::trim_to_frames(py::handle tree) {
    py::dict spans = frame_spans();
    drop_frames_off_stack(spans);
    py::object frame = live_module_frame(resolved_path());
    if (frame.is_none()) return py::none();
    utils::log_debug(py::str("Post processing syntax"));
    py::object old_span;
    if (spans.contains(frame)) {
        old_span = spans[frame];
    } else {
        py::dict table = modules_of_file(registry, require_symbol().attr("path"));
        if (table.empty()) return py::none();
        for (auto item : table) {  // the first module loaded from the file
            old_span = py::cast<Module&>(item.second).require_symbol().attr("span");
            break;
        }
        spans[frame] = old_span;
    }
    long at = frame_line(frame);
    long line = source_index::map_line(old_span, require_symbol().attr("span"), at);
    py::list body = tree.attr("body");
    size_t cut = cut_position(body, line);
    if (cut == body.size()) return py::none();
    cut_.line = line;
    // The same place in the text the live module was last built from.
    py::dict live = modules_of_file(registry, require_symbol().attr("path"));
    if (py::str name(module_name); live.contains(name))
        cut_.live_line = source_index::map_line(
            old_span, py::cast<Module&>(live[name]).require_symbol().attr("span"), at);
    py::list kept = body[py::slice(0, static_cast<Py_ssize_t>(cut), 1)];
    return ast().attr("Module")(py::arg("body") = kept,
                                py::arg("type_ignores") = tree.attr("type_ignores"));
}

}  // namespace tolcore::objects
