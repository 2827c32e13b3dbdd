"""The house rules over src/: the tree keeps them, and the checker sees each one broken."""
import pathlib
import shutil
import textwrap

import pytest

import source_rules

ROOT = pathlib.Path(__file__).parents[2]
SRC = ROOT / "src"


def test_the_source_tree_keeps_the_house_rules():
    violations = source_rules.check_tree(SRC)
    if violations:
        pytest.fail("house rules broken:\n" + "\n".join(map(str, violations)), pytrace=False)


# (file under src/tolcore, code, expected [(line, rule)]) -- each rule broken, and the uses
# next to it that the house allows.
CASES = {
    "a recursion guard outside the one guard": (
        "utils/walk.cpp", """
        void walk() {
            if (Py_EnterRecursiveCall(" in walk")) throw py::error_already_set();
            Py_LeaveRecursiveCall();
        }""", [(3, "recursion-guard"), (4, "recursion-guard")]),
    "the one guard itself, and a comment that names the call": (
        "pyutil/recursion.hpp", """
        // counts like Py_EnterRecursiveCall
        struct G { G() { Py_EnterRecursiveCall(""); } ~G() { Py_LeaveRecursiveCall(); } };
        """, []),
    "a comment elsewhere that names the call": (
        "utils/walk.cpp", "// no Py_EnterRecursiveCall here, see pyutil::RecursionGuard\n", []),
    "python source run from C++": (
        "core/run.cpp", """
        void run() {
            py::exec("x = 1");
            py::object v = pybind11::eval("1 + 1");
            PyRun_SimpleString("pass");
            PyRun_StringFlags(text, Py_file_input, g, l, nullptr);
        }""", [(3, "python-source-exec"), (4, "python-source-exec"), (5, "python-source-exec"),
               (6, "python-source-exec")]),
    "python source named only in strings and comments": (
        "core/run.cpp", """
        const char* help = "never py::exec(...) or PyRun_String";
        /* py::eval is not used */
        auto s = R"(PyRun_SimpleString)";
        """, []),
    "static pybind11 objects, local and global": (
        "utils/cached.cpp", """
        static py::object module_cache;
        py::str global_name = py::str("x");
        namespace {
        const pybind11::dict table;
        }
        py::handle f() {
            static py::str name("x");
            static const py::module_ m = py::module_::import("os");
            static std::optional<py::object> maybe;
            static std::unordered_map<std::string, py::list> lists;
            static auto path = py::module_::import("os.path");
            thread_local py::object per_thread;
            call([] { static py::tuple inside_lambda; });
            return name;
        }
        struct Holder {
            static py::object shared;
        };
        inline py::object in_header;
        void g() { static const py::str braced{"x"}; }""",
        [(2, "static-py-object"), (3, "static-py-object"), (5, "static-py-object"),
         (8, "static-py-object"), (9, "static-py-object"), (10, "static-py-object"),
         (11, "static-py-object"), (12, "static-py-object"), (13, "static-py-object"),
         (14, "static-py-object"), (18, "static-py-object"), (20, "static-py-object"),
         (21, "static-py-object")]),
    "leaked holders, handles, raw pointers and static functions": (
        "utils/cached.cpp", """
        namespace py = pybind11;
        using Object = py::object;
        py::object make(py::handle value);
        static py::object helper(py::handle v) { return py::reinterpret_borrow<py::object>(v); }
        struct Builder {
            py::object member;
            static py::object wrap(const char* builtin, py::object f);
            static py::object inline_one() { return py::none(); }
        };
        py::handle f() {
            static auto* holder = new py::object(py::none());
            static py::object& kept = *new py::object();
            static PyObject* interned = PyUnicode_InternFromString("x");
            static std::vector<py::object*> pointers;
            static py::handle borrowed = Py_None;
            static auto& again = *holder;
            static const auto size = compute();
            py::object local = py::none();
            for (py::handle item : py::list()) {}
            return *holder;
        }""", []),
    "upward includes": (
        "utils/logger.cpp", """
        #include "tolcore/utils/common.hpp"
        #include "tolcore/settings/config.hpp"
        #include <tolcore/pyutil/errors.hpp>
        #include "tolcore/compat.hpp"
        #include "tolcore/diagnostics/test_context.hpp"
        #include "tolcore/package.hpp"
        #include <pybind11/pybind11.h>
        """, [(6, "upward-include"), (7, "upward-include")]),
    "an upward include from the folder's seam": (
        "utils/log_services.cpp", '#include "tolcore/diagnostics/crash_reports.hpp"\n', []),
    "the composition point includes anything": (
        "package.cpp", """
        #include "tolcore/diagnostics/package.hpp"
        #include "tolcore/api/package.hpp"
        """, []),
    "a folder outside the layer order": (
        "gadgets/gadget.cpp", '#include "tolcore/pyutil/errors.hpp"\n', [(1, "upward-include")]),
    "the tree's base includes the kind registry, a kind or the object model's package": (
        "objects/base/container.cpp", """
        #include "tolcore/objects/base/node.hpp"
        #include "tolcore/source_model/nodes.hpp"
        #include "tolcore/objects/type_registry/registry.hpp"
        #include "tolcore/objects/values/function.hpp"
        #include "tolcore/objects/package.hpp"
        """, [(4, "upward-include"), (5, "upward-include"), (6, "upward-include")]),
    "the kind registry includes a kind": (
        "objects/type_registry/registry.cpp", """
        #include "tolcore/objects/base/kind.hpp"
        #include "tolcore/objects/module/module.hpp"
        """, [(3, "upward-include")]),
    "the kinds include the base, the registry and one another": (
        "objects/classes/method.cpp", """
        #include "tolcore/objects/base/node.hpp"
        #include "tolcore/objects/type_registry/registry.hpp"
        #include "tolcore/objects/values/function.hpp"
        #include "tolcore/objects/module/module.hpp"
        """, []),
    "the object model's package includes the kinds": (
        "objects/package.cpp", '#include "tolcore/objects/module/module.hpp"\n', []),
    "the base's seam includes a kind": (
        "objects/base/services.cpp", '#include "tolcore/objects/module/module.hpp"\n', []),
    "a lower layer includes the object model's package": (
        "source_index/index.cpp", '#include "tolcore/objects/package.hpp"\n',
        [(1, "upward-include")]),
    "a folder of objects outside its order": (
        "objects/gadgets/gadget.cpp", '#include "tolcore/objects/base/node.hpp"\n',
        [(1, "upward-include")]),
    "interpreter struct fields": (
        "objects/base/referrers.cpp", """
        unsigned tag(PyTypeObject* t) { return t->tp_version_tag; }
        PyObject* d(PyTypeObject* t) { return t -> tp_dict; }
        PyObject** items(PyObject* l) { return reinterpret_cast<PyListObject*>(l)->ob_item; }
        PyObject* first(PyObject* l) { return PyList_GET_ITEM(l, 0); }
        """, [(2, "interpreter-field"), (3, "interpreter-field"), (4, "interpreter-field")]),
    "hand-written raises": (
        "utils/frames.cpp", """
        void a() {
            PyErr_SetString(PyExc_RuntimeError, "no frame");
            throw py::error_already_set();
        }
        void b() { PyErr_SetNone(PyExc_AssertionError); throw pybind11::error_already_set{}; }
        void c(py::handle n) {
            PyErr_Format(PyExc_AttributeError, "no attribute '%U'",
                         n.ptr());
            throw py::error_already_set();
        }""", [(3, "hand-written-raise"), (6, "hand-written-raise"), (8, "hand-written-raise")]),
    "isinstance in the object tree": (
        "objects/values/kinds.cpp", """
        bool a(py::handle v, py::handle t) { return PyObject_IsInstance(v.ptr(), t.ptr()) == 1; }
        bool b(py::handle v, PyTypeObject* t) { return PyObject_TypeCheck(v.ptr(), t); }
        """, [(2, "isinstance-on-values")]),
    "isinstance outside the object tree": (
        "core/guards.cpp", "bool a(PyObject* v, PyObject* t) { return PyObject_IsInstance(v, t); }\n",
        []),
    "errors set for the caller to see": (
        "utils/fast.cpp", """
        PyObject* fast(PyObject* self, PyObject* arg) {
            if (!arg) {
                PyErr_SetString(PyExc_TypeError, "an argument is required");
                return nullptr;
            }
            PyErr_SetString(PyExc_RuntimeError, e.what());
            errors.emplace_back();
            return nullptr;
        }""", []),
}


@pytest.mark.parametrize("case", CASES)
def test_the_checker_sees_each_rule(case, tmp_path):
    relative, code, expected = CASES[case]
    src = tmp_path / "src"
    path = src / "tolcore" / relative
    path.parent.mkdir(parents=True)
    path.write_text(textwrap.dedent(code))
    found = [(v.line, v.rule) for v in source_rules.check_tree(src)]
    assert found == expected, "\n".join(map(str, source_rules.check_tree(src)))


# One violation of each rule planted into a copy of the real tree: the checker reports it, at
# its line, on top of what the tree already holds.
PLANTS = [
    ("recursion-guard", "source_model/nodes.cpp", 'void w() { Py_EnterRecursiveCall(""); }'),
    ("python-source-exec", "code_tools/compile_exec.cpp", 'void w() { py::exec("x = 1"); }'),
    ("static-py-object", "utils/common.cpp", "void w() { static py::object cached; }"),
    ("upward-include", "settings/environ.cpp", '#include "tolcore/objects/base/node.hpp"'),
    ("upward-include", "objects/base/container.cpp",
     '#include "tolcore/objects/type_registry/registry.hpp"'),
    ("interpreter-field", "objects/base/referrers.cpp",
     "PyObject* w(PyTypeObject* t) { return t->tp_dict; }"),
    ("hand-written-raise", "core/locator.cpp",
     'void w() { PyErr_SetString(PyExc_ValueError, "x"); throw py::error_already_set(); }'),
    ("isinstance-on-values", "objects/classes/property.cpp",
     "int w(PyObject* v) { return PyObject_IsInstance(v, v); }"),
]


def test_every_rule_has_a_planted_violation():
    assert {rule for rule, _, _ in PLANTS} == set(source_rules.RULES)


@pytest.fixture(scope="module")
def tree_copy(tmp_path_factory):
    copy = tmp_path_factory.mktemp("tree") / "src"
    shutil.copytree(SRC, copy)
    return copy, set(source_rules.check_tree(copy))


@pytest.mark.parametrize("rule, relative, line", PLANTS,
                         ids=[f"{rule} in {relative}" for rule, relative, _ in PLANTS])
def test_a_violation_planted_in_the_tree_is_reported(rule, relative, line, tree_copy):
    tree, before = tree_copy
    path = tree / "tolcore" / relative
    original = path.read_text()
    try:
        path.write_text(original + "\n" + line + "\n")
        added = set(source_rules.check_tree(tree)) - before
    finally:
        path.write_text(original)
    planted_line = original.count("\n") + 2
    assert [(v.path, v.line, v.rule) for v in added] == [
        (f"src/tolcore/{relative}", planted_line, rule)]

