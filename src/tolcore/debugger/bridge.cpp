/*
 * Defines the bridge class and the read side of its work: listing, copying and describing the back
 * end's breakpoint table. Each operation asks for the global debugger again and takes the table's
 * entries whole before walking them. Nothing here writes to the table directly; bulk removal goes
 * through the bridge's own `remove_breakpoint` and lists the table again after each call.
 * Constructing a bridge applies the patches and then records the files that hold breakpoints.
 */
#include "tolcore/debugger/bridge.hpp"

#include "tolcore/debugger/backend.hpp"
#include "tolcore/debugger/breakpoint.hpp"
#include "tolcore/debugger/commands.hpp"
#include "tolcore/debugger/patches.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::debugger {

namespace {

py::object path_of(py::handle text) {
    return pyutil::import_module("pathlib").attr("Path")(text);
}

// The table's (file key, per-file mapping) pairs, taken whole before anything else is read.
py::list table_items(py::handle bridge) {
    return py::list(py::object(py_db(bridge).attr("breakpoints")).attr("items")());
}

// Without a debugger the set is empty. A file counts as soon as the table has a key for it, even
// if its mapping holds no lines.
py::object breakpoint_files(py::handle bridge) {
    py::set files;
    py::object db = py_db(bridge);
    if (!pyutil::truth(db)) return py::object(files);
    for (py::handle key : py::list(py_db(bridge).attr("breakpoints"))) files.add(path_of(key));
    return py::object(files);
}

void log_initial_breakpoints(py::handle bridge) {
    // A "Breakpoints changed" record has described the table already.
    if (pyutil::truth(bridge.attr("breakpoints_snapshot"))) return;
    // `describe_breakpoints` reads the table without a check of its own, so a missing debugger has
    // to be caught here.
    if (!pyutil::truth(py_db(bridge))) return;
    utils::log_info(py::str("Initial breakpoints"), describe_breakpoints(bridge));
}

// Reduces a text to whether there is one: None and "" give False, "x > 3" gives True. The text
// itself stays out of the log record.
py::object is_set(py::handle breakpoint, const char* attribute) {
    return py::bool_(pyutil::truth(breakpoint.attr(attribute)));
}

// Lists the table afresh on each pass. With A and B set, it removes A, finds B first, removes it,
// then finds nothing and returns [A, B]. If A were still first on the second pass, it would equal
// `previous`, and the loop would end with a warning.
py::list remove_breakpoints(py::handle bridge) {
    py::list removed;
    py::object previous = py::none();
    while (true) {
        py::list records = breakpoints_in(bridge);
        if (py::len(records) == 0) return removed;
        py::object first = records[0];
        // A back end that kept the breakpoint just removed would be asked again forever.
        if (!previous.is_none() && previous.equal(first)) {
            utils::log_warning(py::str("Breakpoint not removed"), first.attr("log_fields")());
            return removed;
        }
        removed.append(first);
        bridge.attr("remove_breakpoint")(first);
        previous = first;
    }
}

// Runs at the end of the dataclass's generated `__init__`, when the fields with defaults are
// already set. `initial_breakpoint_files` has no default and does not exist before the last line
// here, so a patch method that read it would raise AttributeError.
void post_init(py::handle bridge) {
    bridge.attr("patch_frame_description")();
    bridge.attr("patch_breakpoints_changed")();
    bridge.attr("patch_trace_dispatch")();
    bridge.attr("patch_log")();
    bridge.attr("initial_breakpoint_files") = breakpoint_files(bridge);
}

}  // namespace

py::object py_db(py::handle) {
    return backend::global_debugger();
}

// Each record is a new object, so changing one leaves the back end's breakpoint as it was. The
// file comes from the table key and the other fields from the breakpoint, which must have every
// attribute named below.
py::list breakpoints_in(py::handle bridge) {
    py::list records;
    for (py::handle entry : table_items(bridge)) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(entry);
        py::object file = path_of(pair[0]);
        for (py::handle bp : py::list(py::object(pair[1]).attr("values")())) {
            py::kwargs fields;
            fields["file"] = file;
            for (const char* name : {"line", "func_name", "suspend_policy", "condition",
                                     "expression", "hit_condition", "is_logpoint"})
                fields[name] = bp.attr(name);
            records.append(make_breakpoint(fields));
        }
    }
    return records;
}

// A file added to the table later does not show in the copy, but a line added under a file already
// there does, because both hold the same inner mapping.
py::object breakpoints_copy(py::handle bridge) {
    return py::object(py_db(bridge).attr("breakpoints")).attr("copy")();
}

py::dict describe_breakpoints(py::handle bridge) {
    py::dict result;
    for (py::handle entry : table_items(bridge)) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(entry);
        for (py::handle item : py::list(py::object(pair[1]).attr("items")())) {
            py::tuple line_entry = py::reinterpret_borrow<py::tuple>(item);
            py::object bp = line_entry[1];
            py::str path = utils::anonymize_path(pair[0]);
            // The entry is made at a file's first breakpoint, so a file without lines is left out.
            // Files whose anonymised paths come out the same share one entry, and for an equal
            // line number the later description replaces the earlier.
            if (!result.contains(path)) result[path] = py::dict();
            py::dict description;
            description["func_name"] = utils::anonymize_name(bp.attr("func_name"));
            description["condition"] = is_set(bp, "condition");
            description["expression"] = is_set(bp, "expression");
            description["hit_condition"] = is_set(bp, "hit_condition");
            // `result[path]` is already a dict, so `lines` refers to that same object and the
            // assignment below lands in `result`.
            py::dict lines = result[path];
            lines[line_entry[0]] = description;
        }
    }
    return result;
}

// `DebuggerHook` must be in `m` before this runs, since it is read as the base class. From it the
// bridge inherits the shared `callbacks` record, and its own `stop_at` replaces the one that is
// not implemented there. No field is accepted by the constructor, so a bridge is made without
// arguments.
void add_bridge_class(py::module_& m) {
    py::object field = pyutil::import_module("dataclasses").attr("field");
    // Used as a factory, so each bridge starts with its own empty snapshot; a dataclass refuses a
    // plain dict as a default.
    py::object dict = pyutil::import_module("builtins").attr("dict");
    m.attr("PydevdBridge") =
        pyutil::ClassBuilder(m, "PydevdBridge", py::make_tuple(m.attr("DebuggerHook")))
            .doc("The engine's coupling with the debugger back end.")
            .field("initial_breakpoint_files", py::str("Set[Path]"), field(py::arg("init") = false))
            .field("busy", py::str("bool"),
                   field(py::arg("init") = false, py::arg("default") = false))
            .field("stop_requested", py::str("bool"),
                   field(py::arg("init") = false, py::arg("default") = false))
            .field("breakpoints_snapshot", py::str("Dict[str, Dict[int, Any]]"),
                   field(py::arg("init") = false, py::arg("default_factory") = dict))
            .def("__post_init__", &post_init)
            .def_property("py_db", [](py::object self) { return py_db(self); })
            .def("breakpoint_files", &breakpoint_files)
            .def("log_initial_breakpoints", &log_initial_breakpoints)
            .def("describe_breakpoints", &describe_breakpoints)
            .def("breakpoints_copy", &breakpoints_copy)
            .def("breakpoints_in", &breakpoints_in)
            .def("remove_breakpoints", &remove_breakpoints)
            .def("resume_thread", &resume_thread, py::arg("thread_id"))
            .def("step_return", &step_return, py::arg("thread_id"))
            .def("add_breakpoint", &add_breakpoint, py::arg("breakpoint"))
            .def("add_breakpoints", &add_breakpoints, py::arg("breakpoints"))
            .def("remove_breakpoint", &remove_breakpoint, py::arg("breakpoint"))
            .def("run_and_break_at", &run_and_break_at, py::arg("breakpoint"))
            .def("wait_until_idle", &wait_until_idle)
            .def("stop_at", &stop_at, py::arg("line"), py::arg("thread_id"), py::arg("symbol"))
            .def("stop_only", &stop_only, py::arg("breakpoint"), py::arg("thread_id"))
            .def("drop_stops", &drop_stops, py::arg("thread_id"))
            .def("patch_frame_description", &patch_frame_description)
            .def("patch_breakpoints_changed", &patch_breakpoints_changed)
            .def("patch_trace_dispatch", &patch_trace_dispatch)
            .def("patch_log", &patch_log)
            .build_dataclass();
}

}  // namespace tolcore::debugger
