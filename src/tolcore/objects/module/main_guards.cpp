#include "tolcore/objects/module/main_guards.hpp"

#include <string_view>
#include <vector>

#include "tolcore/code_tools/ast_tools.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/recursion.hpp"

namespace tolcore::objects {

namespace {

// A text no program spells out by chance: the engine's words between NUL characters, which
// source code can hold only as escapes. A tree that holds it anyway is not marked.
py::str marker() {
    constexpr std::string_view text("\0tolvane main test\0", 19);
    return py::str(text.data(), text.size());
}

bool equals_ascii(py::handle text, const char* value) {
    return PyUnicode_Check(text.ptr()) && PyUnicode_CompareWithASCIIString(text.ptr(), value) == 0;
}

class MainTests {
public:
    // The node classes of `ast` are those of the built-in `_ast`, which costs no import of the
    // pure-Python layer.
    MainTests() : ast_(pyutil::import_module("_ast")) {}

    // The "__main__" constants of the main tests in the module scope of `root`; the first one
    // only when `all` is false. An explicit stack: a deeply nested expression is no deep C++
    // recursion.
    std::vector<py::object> find(py::handle root, bool all) {
        std::vector<py::object> found;
        std::vector<py::object> pending{py::reinterpret_borrow<py::object>(root)};
        while (!pending.empty()) {
            py::object node = std::move(pending.back());
            pending.pop_back();
            if (is_a(node, "FunctionDef") || is_a(node, "AsyncFunctionDef") ||
                is_a(node, "ClassDef") || is_a(node, "Lambda"))
                continue;  // scopes of their own, run later if at all
            if (is_a(node, "Compare")) {
                add_main_constants(node, found);
                if (!all && !found.empty()) return found;
            }
            for (py::handle child : code_tools::child_nodes(node))
                pending.push_back(py::reinterpret_borrow<py::object>(child));
        }
        return found;
    }

private:
    bool is_a(py::handle node, const char* type) const {
        return py::isinstance(node, ast_.attr(type));
    }

    bool is_module_name(py::handle node) const {
        return is_a(node, "Name") && equals_ascii(node.attr("id"), "__name__");
    }

    bool is_main_text(py::handle node) const {
        return is_a(node, "Constant") && equals_ascii(node.attr("value"), "__main__");
    }

    // `__name__ == "__main__"`, `"__main__" == __name__`, `__name__ in ("__main__", ...)` (or
    // a list or set): one comparison, no chain.
    void add_main_constants(py::handle compare, std::vector<py::object>& found) const {
        py::list ops = compare.attr("ops");
        py::list comparators = compare.attr("comparators");
        if (py::len(ops) != 1 || py::len(comparators) != 1) return;
        py::object op = ops[0];
        py::object left = compare.attr("left");
        py::object right = comparators[0];
        if (is_a(op, "Eq")) {
            if (is_module_name(left) && is_main_text(right)) found.push_back(right);
            if (is_main_text(left) && is_module_name(right)) found.push_back(left);
            return;
        }
        if (!is_a(op, "In") || !is_module_name(left)) return;
        if (!is_a(right, "Tuple") && !is_a(right, "List") && !is_a(right, "Set")) return;
        for (py::handle item : right.attr("elts"))
            if (is_main_text(item)) found.push_back(py::reinterpret_borrow<py::object>(item));
    }

    py::module_ ast_;
};

// `value` with the marker replaced by the stand-in, or `value` itself when it holds none.
py::object swapped(py::handle value, py::handle marker_text, py::handle stand_in) {
    pyutil::RecursionGuard guard(" while placing the main test");
    if (PyUnicode_CheckExact(value.ptr()))
        return py::reinterpret_borrow<py::object>(py::str(value).equal(marker_text) ? stand_in
                                                                                    : value);
    const bool tuple = PyTuple_CheckExact(value.ptr());
    const bool frozenset = PyFrozenSet_CheckExact(value.ptr());
    if (!tuple && !frozenset && !PyCode_Check(value.ptr()))
        return py::reinterpret_borrow<py::object>(value);
    py::object items = tuple || frozenset ? py::reinterpret_borrow<py::object>(value)
                                          : py::object(value.attr("co_consts"));
    py::list out;
    bool changed = false;
    for (py::handle item : items) {
        py::object now = swapped(item, marker_text, stand_in);
        changed = changed || !now.is(item);
        out.append(now);
    }
    if (!changed) return py::reinterpret_borrow<py::object>(value);
    if (tuple) return py::tuple(out);
    if (frozenset) return pyutil::require_new(PyFrozenSet_New(out.ptr()));
    return value.attr("replace")(py::arg("co_consts") = py::tuple(out));
}

}  // namespace

bool holds_main_test(py::handle statement) {
    return !MainTests().find(statement, false).empty();
}

bool mark_main_tests(py::handle tree) {
    std::vector<py::object> constants = MainTests().find(tree, true);
    py::str text = marker();
    if (constants.empty()) return false;
    py::object constant_type = pyutil::import_module("_ast").attr("Constant");
    std::vector<py::object> pending{py::reinterpret_borrow<py::object>(tree)};
    while (!pending.empty()) {
        py::object node = std::move(pending.back());
        pending.pop_back();
        if (py::isinstance(node, constant_type) && text.equal(node.attr("value"))) return false;
        for (py::handle child : code_tools::child_nodes(node))
            pending.push_back(py::reinterpret_borrow<py::object>(child));
    }
    for (py::object& constant : constants) constant.attr("value") = text;
    return true;
}

py::object with_stand_in(py::handle code, py::handle stand_in) {
    return swapped(code, marker(), stand_in);
}

}  // namespace tolcore::objects
