/*
 * Builds the breakpoint record, its lookup error and the hook interface as Python classes at run
 * time, and looks records up in the back end's breakpoint table. Record equality and the table
 * lookup both compare lines first and then files through `same_file`, so a record whose path goes
 * through a link still matches a table entry for the real path. The helpers fetch their classes
 * from the bridge module at each call, so that module must already hold them when a record is
 * made, compared or not found.
 */
#include "tolcore/debugger/breakpoint.hpp"

#include "tolcore/debugger/package.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/utils/anonymizer.hpp"

namespace tolcore::debugger {

namespace {

// The comparison gives 1, 0 or, with a Python error set, -1. It passes through `require` before
// the test because a bare -1 would read as equal.
bool equal(py::handle a, py::handle b) {
    return pyutil::require(PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ)) != 0;
}

// For an object of another type the answer is False, not NotImplemented, so Python does not go on
// to try that object's own `__eq__`.
py::object breakpoint_eq(py::handle self, py::handle other) {
    py::object cls = bridge_module().attr("Breakpoint");
    if (!pyutil::require(PyObject_IsInstance(other.ptr(), cls.ptr()))) return py::bool_(false);
    // The lines first: the files only when the lines agree (resolving a path touches the disk).
    if (!equal(other.attr("line"), self.attr("line"))) return py::bool_(false);
    return py::bool_(same_file(other.attr("file"), self.attr("file")));
}

py::dict log_fields(py::handle self) {
    py::dict fields;
    fields["file"] = utils::anonymize_path(self.attr("file"));
    fields["line"] = self.attr("line");
    fields["func_name"] = utils::anonymize_dotted(self.attr("func_name"));
    return fields;
}

py::object optional_text() {
    return py::str("Optional[str]");
}

// The three fields without a default come first, as a dataclass demands. Instances must stay
// writable and open to new attributes: `stop_only` replaces `condition` and `hit_condition` and
// adds `stop_mark`. Equality ignores all of these, so a record changed that way still matches its
// table entry.
void add_breakpoint_class(py::module_& m) {
    m.attr("Breakpoint") =
        pyutil::ClassBuilder(m, "Breakpoint")
            .doc("One line breakpoint of the debugger back end, named by its file and line.")
            .field("file", py::str("Path"))
            .field("line", py::str("int"))
            .field("func_name", py::str("str"))
            .field("condition", optional_text(), py::none())
            .field("expression", optional_text(), py::none())
            .field("hit_condition", optional_text(), py::none())
            .field("is_logpoint", py::str("bool"), py::bool_(false))
            .field("suspend_policy", py::str("str"), py::str("THREAD"))
            // Equality is the record's own (file and line); a class that defines __eq__ alone
            // has no hash, as records are found by equality in lists.
            .dataclass_option("eq", py::bool_(false))
            .def("__eq__", &breakpoint_eq, py::arg("other"))
            .def(
                "find_in",
                [](py::object self, py::object debugger) {
                    // The commands pass `debugger` by keyword, so the argument's name has to stay
                    // as it is.
                    return find_breakpoint(self, debugger);
                },
                py::arg("debugger"))
            .def("log_fields", &log_fields)
            .build_dataclass();
}

void add_hook_class(py::module_& m) {
    py::object list = pyutil::import_module("builtins").attr("list");
    py::object field = pyutil::import_module("dataclasses").attr("field");
    py::object callbacks =
        pyutil::ClassBuilder(m, "Callbacks", py::tuple(), "DebuggerHook.Callbacks")
            .doc("on_frame_exit: the callables called with a traced frame when it ends.")
            .field("on_frame_exit", py::str("List[Callable[[Any], Any]]"),
                   field(py::arg("init") = false, py::arg("default_factory") = list))
            .build_dataclass();
    // One record for every hook: what one instance registers, every other one sees.
    py::object shared = callbacks();
    // A dataclass calls its default factory for every new instance. This one hands back the
    // captured object each time, whereas `callbacks` itself as the factory would give each hook a
    // list of its own.
    py::object factory =
        py::cpp_function([shared] { return shared; }, py::name("shared_callbacks"));
    m.attr("DebuggerHook") =
        pyutil::ClassBuilder(m, "DebuggerHook")
            .doc("The debugger as frame reloading sees it.")
            .attr("Callbacks", callbacks)
            .field("callbacks", py::str("DebuggerHook.Callbacks"),
                   field(py::arg("init") = false, py::arg("default_factory") = factory))
            .def(
                "stop_at",
                [](py::object, py::object, py::object, py::object) -> py::object {
                    pyutil::not_implemented();
                },
                py::arg("line"), py::arg("thread_id"), py::arg("symbol"))
            .build_dataclass();
}

}  // namespace

void add_breakpoint_types(py::module_& m) {
    add_breakpoint_class(m);
    m.attr("BreakpointNotFound") =
        pyutil::ClassBuilder(m, "BreakpointNotFound", py::make_tuple(py::handle(PyExc_Exception)))
            .doc("A breakpoint record has no counterpart in the back end's table.")
            .build();
    add_hook_class(m);
}

// `fspath` turns a path object into text and raises TypeError for anything that is not a path.
// `realpath` also makes a relative path absolute, against the current directory.
py::object canonical_path(py::handle path) {
    py::module_ os = pyutil::import_module("os");
    return os.attr("path").attr("realpath")(os.attr("fspath")(path));
}

bool same_file(py::handle a, py::handle b) {
    return equal(canonical_path(a), canonical_path(b));
}

py::object find_breakpoint(py::handle record, py::handle py_db) {
    py::object line = record.attr("line");
    py::object file = record.attr("file");
    // Items taken whole before anything is compared: a comparison may let the back end's
    // threads change the live table.
    py::list files(py::object(py_db.attr("breakpoints")).attr("items")());
    for (py::handle entry : files) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(entry);
        py::list lines(py::object(pair[1]).attr("items")());
        for (py::handle item : lines) {
            py::tuple line_entry = py::reinterpret_borrow<py::tuple>(item);
            // The line is tested first, so paths are resolved only for entries on that line. With
            // a.py:12 and b.py:12 in the table, a record for b.py:12 fails on the first file and
            // returns the second entry's object.
            if (equal(line_entry[0], line) && same_file(pair[0], file)) return line_entry[1];
        }
    }
    pyutil::raise(breakpoint_not_found()(
        py::str("Can't find breakpoint (file:{}, line:{})").format(py::str(file), line)));
}

py::object make_breakpoint(py::kwargs fields) {
    return bridge_module().attr("Breakpoint")(**fields);
}

py::object breakpoint_not_found() {
    return bridge_module().attr("BreakpointNotFound");
}

}  // namespace tolcore::debugger
