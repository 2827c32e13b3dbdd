#include "tolcore/cli/pydev_proxy.hpp"

#include "tolcore/cli/commands.hpp"
#include "tolcore/cli/engine.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::cli {

namespace {

using pyutil::name;

bool contains(py::handle sequence, const char* word) {
    return pyutil::require(PySequence_Contains(sequence.ptr(), py::str(word).ptr())) != 0;
}

// PyDB.set_trace_for_frame_and_parents of `cls` drops a RuntimeError and returns nothing.
void tolerate_trace_errors(py::object cls) {
    py::object wrapped = cls.attr("set_trace_for_frame_and_parents");
    py::setattr(cls, "set_trace_for_frame_and_parents",
                pyutil::make_method(cls, "set_trace_for_frame_and_parents",
                                    [wrapped](py::args args, py::kwargs kwargs) {
                                        try {
                                            wrapped(*args, **kwargs);
                                        } catch (py::error_already_set& e) {
                                            if (!e.matches(PyExc_RuntimeError)) throw;
                                        }
                                    }));
}

// pydevd's global debugger when the loaded back end has one, else None.
py::object active_debugger(py::handle pydevd) {
    py::object get = py::getattr(pydevd, "get_global_debugger", py::none());
    return get.is_none() ? get : get();
}

bool full_reload_on_desync() {
    // Importing the engine loads the project's configuration, which may set it.
    return pyutil::truth(engine_class().attr("settings").attr("full_reload_on_desync"));
}

// The back end's command line, from the words after the command word: its path, its options up
// to and including "--file", then "tolvane run", "-m" for a module target, the target and the
// program's arguments. Leading flags ("-u") are the command's own, never the back end's path.
py::list back_end_command_line(py::handle self) {
    py::list args = self.attr(name<"args">());
    py::object file_at = py::none();
    for (size_t i = 0; i < py::len(args); ++i)
        if (py::object(args[i]).equal(py::str("--file"))) {
            file_at = py::int_(i);
            break;
        }
    if (file_at.is_none())
        fail(py::str(
            "pydev_proxy takes the debugger's command line: its path, its options, then --file "
            "and the program to run"));
    const size_t split = py::cast<size_t>(file_at);
    py::list options = args[py::slice(1, split + 1, 1)];
    // Only an option of the back end marks a module target: after "--file" the words are the
    // program's.
    const bool module_target = contains(args[py::slice(1, split, 1)], "--module");
    if (full_reload_on_desync() && !contains(options, "--multiprocess") &&
        !contains(options, "--multiproc"))
        options.insert(py::len(options) - 1, py::str("--multiprocess"));
    py::list argv;
    argv.append(py::str("\"") + py::str(args[0]) + py::str("\""));
    argv.append(py::str("--module"));
    for (py::handle option : options) argv.append(option);
    argv.append(py::str("tolvane"));
    argv.append(py::str("run"));
    if (module_target) argv.append(py::str("-m"));
    for (py::handle word : args[py::slice(split + 1, py::len(args), 1)]) argv.append(word);
    return argv;
}

bool execute(py::object self) {
    py::list argv = back_end_command_line(self);
    py::module_ sys = pyutil::import_module("sys");
    sys.attr("argv") = argv;
    py::module_ pydevd = pyutil::import_module("pydevd");
    // The back end expects to be the main module, as when it is started as a script: it enters
    // the main module in sys.modules under its own name before it runs the program, and what it
    // later imports from "pydevd" (the set-up its child processes inherit) must be itself.
    py::dict modules = sys.attr("modules");
    modules["__main__"] = pydevd;
    // The back end runs the launcher package under its debugger; the run command takes over.
    pydevd.attr("main")();
    return true;
}

}  // namespace

py::object add_pydev_proxy_command(py::module_& m) {
    return leading_flags_command(m, "PydevProxyCommand", "pydev_proxy", "Pydev proxy", {"-u"})
        .doc("Starts a program under the IDE's debugger back end.")
        .attr("hidden", py::bool_(true))
        .def("execute", &execute)
        .build_record_into_module();
}

void prepare_debugger_back_end(py::handle argv) {
    py::list words(py::reinterpret_borrow<py::object>(argv));
    const bool proxy = py::len(words) > 1 && py::object(words[1]).equal(py::str("pydev_proxy"));
    py::module_ sys = pyutil::import_module("sys");
    py::dict modules = sys.attr("modules");
    const bool loaded = modules.contains("pydevd");
    if (!proxy && !loaded) return;
    if (loaded) {
        py::object debugger = active_debugger(modules["pydevd"]);
        // A second start inside a debugged process: a fresh back end would not know its own
        // debugger, so the one running stays, and its class is the one patched.
        if (!debugger.is_none()) return tolerate_trace_errors(py::type::of(debugger));
        pyutil::require(PyDict_DelItemString(modules.ptr(), "pydevd"));
    }
    // The bridge wraps the back end's per-frame tracer, which only its pure-Python form allows.
    if (proxy)
        pyutil::import_module("os").attr("environ").attr("setdefault")("PYDEVD_USE_CYTHON", "NO");
    py::object pydevd;
    try {
        pydevd = pyutil::import_module("pydevd");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        return;
    }
    tolerate_trace_errors(pydevd.attr("PyDB"));
}

}  // namespace tolcore::cli
