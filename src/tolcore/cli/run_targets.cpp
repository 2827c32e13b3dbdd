#include "tolcore/cli/run_targets.hpp"

#include "tolcore/cli/commands.hpp"
#include "tolcore/cli/engine.hpp"
#include "tolcore/code_tools/source_decoding.hpp"
#include "tolcore/core/errors.hpp"
#include "tolcore/core/guards.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/paths.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/logger.hpp"
#include "tolcore/utils/process_exit.hpp"

namespace tolcore::cli {

namespace {

using pyutil::name;

py::object importlib_util() {
    return pyutil::import_module("importlib.util");
}

// The text of path followed by the program's arguments (the words after the target).
py::list found_path_argv(py::handle self) {
    py::list out;
    out.append(pyutil::stored_path(self, "path"));
    py::list argv = self.attr(name<"argv">());
    for (size_t i = 1; i < py::len(argv); ++i) out.append(argv[i]);
    return out;
}

py::dict log_fields(py::handle self) {
    py::dict fields;
    fields["module"] = utils::anonymize_dotted(self.attr(name<"module_name">()));
    fields["file"] = utils::anonymize_path(pyutil::stored_path(self, "path"));
    return fields;
}

// A target file that went away after the command's check ends the run as a user error.
void require_target_file(py::handle path) {
    py::object problem = target_file_problem(path);
    if (problem.is_none()) return;
    utils::print_error(problem);
    pyutil::raise(user_error(reported_error(problem)));
}

// Whether the program replaced `sys.excepthook` (also by None, or by deleting it), which then
// takes its uncaught failures.
bool program_sets_excepthook() {
    py::object hook = py::reinterpret_borrow<py::object>(PySys_GetObject("excepthook"));
    return !hook || !hook.is(py::reinterpret_borrow<py::object>(PySys_GetObject("__excepthook__")));
}

// The interpreter's report of an uncaught failure to the program's hook: `sys.last_type`,
// `last_value` and `last_traceback` are set, then the hook is called. A SystemExit that the hook
// raises ends the program with its code, as python3 ends then; another failure of the hook (one
// that is None is not callable) is named, then the program's; a deleted hook is named missing. (The
// interpreter's own report, PyErr_PrintEx, would end the process itself for that SystemExit, past
// the engine's end.)
void report_to_program_hook(py::handle failure, py::handle trace) {
    py::object sys = pyutil::import_module("sys");
    py::object kind = py::type::of(failure);
    sys.attr("last_type") = kind;
    sys.attr("last_value") = failure;
    sys.attr("last_traceback") = trace;
    // The failure carries the traceback the hook is given, as the interpreter's report sets it.
    if (!trace.is_none()) pyutil::require(PyException_SetTraceback(failure.ptr(), trace.ptr()));
    py::object hook = py::reinterpret_borrow<py::object>(PySys_GetObject("excepthook"));
    if (!hook) {
        PySys_WriteStderr("sys.excepthook is missing\n");
        PyErr_Display(kind.ptr(), failure.ptr(), trace.ptr());
        return;
    }
    try {
        hook(kind, failure, trace);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_SystemExit)) throw;
        PySys_WriteStderr("Error in sys.excepthook:\n");
        PyErr_Display(e.type().ptr(), e.value().ptr(), e.trace().ptr());
        PySys_WriteStderr("\nOriginal exception was:\n");
        PyErr_Display(kind.ptr(), failure.ptr(), trace.ptr());
    }
}

// Whether a failure that left the program's body is the program's own uncaught failure, which
// python3 reports and ends with exit code 1: any exception but SystemExit, KeyboardInterrupt and
// the engine's own (also those outside the Exception family: a `class Abort(BaseException)` of the
// program, or GeneratorExit).
bool uncaught_program_failure(const py::error_already_set& e) {
    if (e.matches(PyExc_SystemExit) || e.matches(PyExc_KeyboardInterrupt)) return false;
    return !core::is_engine_exception(e.value()) && !core::is_user_error(e.value()) &&
           !core::is_reload_superseded(e.value());
}

// Shows a failure of the program outside the Exception family, which the user-code guard lets
// pass, as that guard shows the others, and replaces it by UserError(failure).
[[noreturn]] void show_outside_family(const py::error_already_set& e) {
    py::object failure = e.value();
    if (e.trace()) pyutil::require(PyException_SetTraceback(failure.ptr(), e.trace().ptr()));
    pyutil::Handling handling(failure);
    utils::log_info(py::str("User Error"));
    utils::print_program_error(core::user_exception_text(failure));
    pyutil::raise(core::user_error_class()(failure));
}

// Runs the program's body. A failure it leaves uncaught goes to the hook the program set in
// `sys.excepthook`, as under python3, which also names an error of the hook itself and then the
// failure, and sets `sys.last_value`; without such a hook the user-code guard shows it (one
// outside the Exception family, which that guard lets pass, is shown here as the guard shows
// it). Either way it ends the run as a user error (exit code 1), but for a hook's own
// `sys.exit`. SystemExit and KeyboardInterrupt pass as they are. A script's standard streams are
// flushed as soon as its body ends, as python3 flushes them after a script (not under -m): what
// the program printed comes before its failure, the message of its `sys.exit("...")` and the
// output of its atexit handlers.
void run_main_body(py::handle loader, py::handle module, bool script) {
    core::user_code_guard([&] {
        // python3 refuses a script whose bytes are not UTF-8 and declare no encoding, also where
        // they fail in a comment alone, which an import (and -m) compiles.
        if (script) {
            py::object file = module.attr("__file__");
            code_tools::refuse_undecodable_script(loader.attr("get_data")(file), file);
        }
        try {
            loader.attr("exec_module")(module);
        } catch (py::error_already_set& e) {
            if (script) utils::flush_standard_streams();
            if (!uncaught_program_failure(e)) throw;
            if (!program_sets_excepthook()) {
                if (e.matches(PyExc_Exception)) throw;
                show_outside_family(e);
            }
            py::object failure = e.value();
            utils::log_info(py::str("User Error"));
            // The hook's traceback begins at the program's body, as python3's does: the
            // import machinery's frames that ran it are left out.
            py::object trace =
                e.trace() ? py::reinterpret_borrow<py::object>(e.trace()) : py::object(py::none());
            py::object names = module.attr("__dict__");
            for (py::object at = trace; !at.is_none(); at = at.attr("tb_next"))
                if (py::object(at.attr("tb_frame").attr("f_globals")).is(names)) {
                    trace = at;
                    break;
                }
            report_to_program_hook(failure, trace);
            pyutil::raise(core::user_error_class()(failure));
        }
        if (script) utils::flush_standard_streams();
    });
}

struct MainModule {
    py::object name;  // its spec's name
    py::object path;
    bool as_main = false;  // -m: a module run as the main module under its spec's name
    bool package = false;  // its `ModuleSpec` searches the file's folder for submodules
};

// Builds the loader, a `ModuleSpec` with the file's location and the module, enters the module in
// sys.modules as '__main__' and runs its body as user code.
void run_main_module(const MainModule& main) {
    py::object loader, module;
    core::internal_guard(
        [&] {
            // The module's file as CPython names a script's: absolute, not resolved.
            py::str file = pyutil::absolute_path(main.path);
            py::object cls = watched_source_loader_class();
            loader = main.as_main ? cls(main.name, file, py::arg("as_main") = true)
                                  : cls(main.name, file);
            py::object locations = py::none();
            if (main.package) {
                py::list folder;
                folder.append(pyutil::import_module("os.path").attr("dirname")(file));
                locations = folder;
            }
            py::object spec = importlib_util().attr("spec_from_file_location")(
                main.name, file, py::arg("loader") = loader,
                py::arg("submodule_search_locations") = locations);
            if (!pyutil::truth(spec)) pyutil::assertion_failed();
            module = importlib_util().attr("module_from_spec")(spec);
            if (!main.as_main) {
                // A script has no spec, package or compiled file, as under plain Python:
                // multiprocessing's spawn then runs the file by its path in each worker.
                for (const char* field : {"__spec__", "__package__", "__cached__"})
                    module.attr(field) = py::none();
            }
            // The main module's `__builtins__` is the builtins module, as the interpreter gives
            // it to its `__main__` (an imported module's is its dictionary),
            module.attr("__builtins__") = pyutil::import_module("builtins");
            // and its `__annotations__` is there from the start, empty until the body annotates.
            module.attr("__annotations__") = py::dict();
            pyutil::import_module("sys").attr("modules")["__main__"] = module;
        },
        {.critical = true, .on_error = py::object()});
    run_main_body(loader, module, /*script=*/!main.as_main);
}

void load_file(py::object self) {
    py::str path = pyutil::stored_path(self, "path");
    require_target_file(path);
    run_main_module({.name = py::str("__main__"), .path = path});
}

void load_module(py::object self) {
    py::str path = pyutil::stored_path(self, "path");
    py::str module_name = self.attr(name<"module_name">());
    require_target_file(path);
    py::str file_name = pyutil::path_name(path);
    py::str last = module_name.attr("rpartition")(".")[py::int_(2)];
    // -m of a package runs its __main__.py, the module "<package>.__main__".
    bool package_main = file_name.equal(py::str("__main__.py")) && !last.equal(py::str("__main__"));
    py::str spec_name = package_main ? py::str(module_name + py::str(".__main__")) : module_name;
    // CPython's -m imports the parent package before it runs the module; a second import of
    // the module itself gives a module of its own, as there.
    py::str parent = spec_name.attr("rpartition")(".")[py::int_(0)];
    if (py::len(parent) > 0)
        core::user_code_guard([&] {
            try {
                pyutil::import_module("importlib").attr("import_module")(parent);
            } catch (py::error_already_set& e) {
                if (!uncaught_program_failure(e) || e.matches(PyExc_Exception)) throw;
                show_outside_family(e);
            }
        });
    run_main_module({.name = spec_name,
                     .path = path,
                     .as_main = true,
                     .package = file_name.equal(py::str("__init__.py"))});
}

}  // namespace

py::object target_file_problem(py::handle given) {
    if (pyutil::truth(pyutil::import_module("os.path").attr("isfile")(given))) return py::none();
    py::object path = pyutil::make_path(given);
    if (pyutil::truth(path.attr("is_file")())) return py::none();
    // python3 runs a folder's __main__.py; here the target is a file, a module or a script.
    if (pyutil::truth(path.attr("is_dir")()))
        return py::str("\"{}\" is a folder: give a .py file, -m and a module, or a script")
            .format(path);
    if (pyutil::truth(path.attr("exists")()))
        return py::str("\"{}\" is not a file that Python can run").format(path);
    return cli_attr("RunCommand").attr("file_not_found_message")(path);
}

py::object main_path_entry(py::handle target) {
    py::object os = pyutil::import_module("os");
    if (py::isinstance(target, cli_attr("ModuleTarget"))) return os.attr("getcwd")();
    py::object real = os.attr("path").attr("realpath")(pyutil::stored_path(target, "path"));
    return os.attr("path").attr("dirname")(real);
}

void add_run_targets(py::module_& m) {
    py::object builtins = pyutil::import_module("builtins");

    py::object base =
        pyutil::ClassBuilder(m, "RunTarget")
            .doc("What one run executes: the file, its module name and the program's argv.")
            .field("argv", py::str("List[str]"))
            .field("path", py::str("Path"))
            .attr("path", pyutil::path_property("path"))
            .field("module_name", builtins.attr("str"))
            .field("sys_argv", py::str("List[str]"), pyutil::FieldOptions{.init = false})
            .def("__post_init__", [](py::object) {})
            .def("log_fields", [](py::object self) { return log_fields(self); })
            .def("load", [](py::object) { pyutil::not_implemented(); })
            .build_record_into_module();

    auto set_own_argv = [](py::object self) { self.attr("sys_argv") = self.attr("argv"); };
    py::object file_target = pyutil::ClassBuilder(m, "FileTarget", py::make_tuple(base))
                                 .doc("A Python file run as the program's __main__ module.")
                                 .field("module_name", builtins.attr("str"), py::str("__main__"))
                                 .def("__post_init__", set_own_argv)
                                 .def("load", &load_file)
                                 .build_record_into_module();

    pyutil::ClassBuilder(m, "ModuleTarget", py::make_tuple(base))
        .doc("A module named after -m, run under its dotted name as the main module.")
        .def("__post_init__",
             [](py::object self) { self.attr("sys_argv") = found_path_argv(self); })
        .def("load", &load_module)
        .build_record_into_module();

    pyutil::ClassBuilder(m, "ScriptTarget", py::make_tuple(file_target))
        .doc("A console script found on PATH, run as the program's __main__ module.")
        .def("__post_init__",
             [set_own_argv](py::object self) {
                 set_own_argv(self);
                 // A word that names the file itself reaches the program as typed, as the
                 // shell passes `./bin/tool` on; a name found on PATH becomes the found path.
                 py::str word = py::list(self.attr(name<"argv">()))[0];
                 if (!pyutil::require(PySequence_Contains(word.ptr(), py::str("/").ptr())))
                     self.attr("sys_argv") = found_path_argv(self);
             })
        .build_record_into_module();
}

}  // namespace tolcore::cli
