/*
 * Finds the tests of `__name__` against "__main__" in a module's own scope and lets an object take
 * the place of that text in the compiled code. The work has two halves around a compile:
 * `mark_main_tests` writes a marker text into the matching constants of the syntax tree, and
 * `with_stand_in` later looks for that marker among the constants of the code object.
 * `holds_main_test` runs the same search on one statement and changes nothing.
 */
#include "tolcore/objects/module/main_guards.hpp"

#include <string_view>
#include <vector>

#include "tolcore/code_tools/ast_tools.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/recursion.hpp"
#include "tolcore/source_model/pyast.hpp"

namespace tolcore::objects {

namespace {

namespace pyast = source_model::pyast;

// A text no program spells out by chance: the engine's words between NUL characters, which
// source code can hold only as escapes. A tree that holds it anyway is not marked.
py::str marker() {
    // The length is given because the text starts with a NUL: measured as a C string it would be
    // empty, and every empty string constant would match it.
    constexpr std::string_view text("\0tolvane main test\0", 19);
    return py::str(text.data(), text.size());
}

// The type check comes first, as a constant's value may also be a number, bytes or None, which the
// comparison does not accept.
bool equals_ascii(py::handle text, const char* value) {
    return PyUnicode_Check(text.ptr()) && PyUnicode_CompareWithASCIIString(text.ptr(), value) == 0;
}

class MainTests {
public:
    // The "__main__" constants of the main tests in the module scope of `root`; the first one
    // only when `all` is false. An explicit stack: a deeply nested expression is no deep C++
    // recursion.
    std::vector<py::object> find(py::handle root, bool all) {
        std::vector<py::object> found;
        std::vector<py::object> pending{py::reinterpret_borrow<py::object>(root)};
        while (!pending.empty()) {
            py::object node = std::move(pending.back());
            pending.pop_back();
            // This holds for the root too: asked about a `def` or `class` statement, the search
            // finds nothing.
            if (pyast::is(node, types_.FunctionDef) || pyast::is(node, types_.AsyncFunctionDef) ||
                pyast::is(node, types_.ClassDef) || pyast::is(node, types_.Lambda))
                continue;  // scopes of their own, run later if at all
            if (pyast::is(node, types_.Compare)) {
                add_main_constants(node, found);
                if (!all && !found.empty()) return found;
            }
            for (py::handle child : code_tools::child_nodes(node))
                pending.push_back(py::reinterpret_borrow<py::object>(child));
        }
        return found;
    }

private:
    bool is_module_name(py::handle node) const {
        return pyast::is(node, types_.Name) &&
               equals_ascii(pyast::field(node, names_.id), "__name__");
    }

    bool is_main_text(py::handle node) const {
        return pyast::is(node, types_.Constant) &&
               equals_ascii(pyast::field(node, names_.value), "__main__");
    }

    // `__name__ == "__main__"`, `"__main__" == __name__`, `__name__ in ("__main__", ...)` (or
    // a list or set): one comparison, no chain.
    void add_main_constants(py::handle compare, std::vector<py::object>& found) const {
        pyast::Items ops(pyast::get_list(compare, names_.ops));
        pyast::Items comparators(pyast::get_list(compare, names_.comparators));
        if (ops.size() != 1 || comparators.size() != 1) return;
        py::handle op = ops[0];
        py::handle left = pyast::field(compare, names_.left);
        py::handle right = comparators[0];
        if (pyast::is(op, types_.Eq)) {
            // The constant's node is kept, not the comparison, since its value is what gets
            // overwritten.
            if (is_module_name(left) && is_main_text(right))
                found.push_back(py::reinterpret_borrow<py::object>(right));
            if (is_main_text(left) && is_module_name(right))
                found.push_back(py::reinterpret_borrow<py::object>(left));
            return;
        }
        // `"__main__" in __name__` is a substring test and does not count, so only the left side
        // may be the name.
        if (!pyast::is(op, types_.In) || !is_module_name(left)) return;
        if (!pyast::is(right, types_.Tuple) && !pyast::is(right, types_.List) &&
            !pyast::is(right, types_.Set))
            return;
        for (py::handle item : pyast::Items(pyast::get_list(right, names_.elts)))
            if (is_main_text(item)) found.push_back(py::reinterpret_borrow<py::object>(item));
    }

    const pyast::Names& names_ = pyast::names();
    const pyast::Types& types_ = pyast::types();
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
    // The compiler folds the list or tuple of an `in` test into a tuple constant and the set into
    // a frozenset, so the marker may sit inside either, as well as in nested code.
    py::object items = tuple || frozenset ? py::reinterpret_borrow<py::object>(value)
                                          : py::object(value.attr("co_consts"));
    py::list out;
    bool changed = false;
    for (py::handle item : items) {
        py::object now = swapped(item, marker_text, stand_in);
        // Identity tells whether anything below was replaced; what holds no marker is handed back
        // as the same object, not rebuilt.
        changed = changed || !now.is(item);
        out.append(now);
    }
    if (!changed) return py::reinterpret_borrow<py::object>(value);
    if (tuple) return py::tuple(out);
    if (frozenset) return pyutil::require_new(PyFrozenSet_New(out.ptr()));
    // The items keep their order and number, so the bytecode's indexes into the constants stay
    // valid.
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
    PyTypeObject* constant_type = pyast::types().Constant;
    // Unlike the search above, this walk enters functions and classes, because `swapped` descends
    // into their code and would replace a marker there too.
    std::vector<py::object> pending{py::reinterpret_borrow<py::object>(tree)};
    while (!pending.empty()) {
        py::object node = std::move(pending.back());
        pending.pop_back();
        if (pyast::is(node, constant_type) && text.equal(pyast::field(node, pyast::names().value)))
            return false;
        for (py::handle child : code_tools::child_nodes(node))
            pending.push_back(py::reinterpret_borrow<py::object>(child));
    }
    // Written only after the whole walk, so a refused tree is left unchanged and the walk never
    // meets the markers set here.
    for (py::object& constant : constants) constant.attr("value") = text;
    return true;
}

py::object with_stand_in(py::handle code, py::handle stand_in) {
    return swapped(code, marker(), stand_in);
}

}  // namespace tolcore::objects
