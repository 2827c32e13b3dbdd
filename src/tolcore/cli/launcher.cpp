#include "tolcore/cli/launcher.hpp"

#include "tolcore/cli/commands.hpp"
#include "tolcore/cli/engine.hpp"
#include "tolcore/cli/module_lookup.hpp"
#include "tolcore/cli/run_targets.hpp"
#include "tolcore/cli/supervisor.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/paths.hpp"
#include "tolcore/settings/constants.hpp"

namespace tolcore::cli {

namespace {

using pyutil::name;

py::object path_of(py::handle text) {
    return pyutil::import_module("pathlib").attr("Path")(text);
}

bool contains(py::handle sequence, const char* item) {
    return pyutil::require(PySequence_Contains(sequence.ptr(), py::str(item).ptr())) != 0;
}

[[noreturn]] void report(py::handle message) {
    pyutil::raise(reported_error(message));
}

// Later processes read PYTHONUNBUFFERED; this one's streams are already made, over a buffer.
// They are made again as python3 -u makes them: a text layer that writes through to the file
// descriptor's own unbuffered file (named `<stdout>`, of mode `w`), so that a write without a
// newline (a prompt, a progress dot) leaves at once. Streams that the interpreter made
// unbuffered itself (PYTHONUNBUFFERED was set) are those already. A stream that is no text
// stream over a file descriptor is only told to write through and flush at each line. Standard
// input keeps its buffer (python3 -u reads through one too) and is told to write through, as
// python3 -u makes it.
void make_unbuffered() {
    py::object os = pyutil::import_module("os");
    os.attr("environ")["PYTHONUNBUFFERED"] = "1";
    py::object sys = pyutil::import_module("sys");
    py::object io = pyutil::import_module("io");
    py::object input = py::getattr(sys, "stdin", py::none());
    if (py::isinstance(input, io.attr("TextIOWrapper")))
        input.attr("reconfigure")(py::arg("write_through") = true);
    for (const char* stream_name : {"stdout", "stderr"}) {
        py::object stream = py::getattr(sys, stream_name, py::none());
        if (stream.is_none() || !py::hasattr(stream, "reconfigure")) continue;
        stream.attr("flush")();
        py::object buffer = py::getattr(stream, "buffer", py::none());
        bool text_stream = py::isinstance(stream, io.attr("TextIOWrapper"));
        if (text_stream && py::isinstance(buffer, io.attr("FileIO"))) continue;
        if (!text_stream || !py::isinstance(buffer, io.attr("BufferedWriter"))) {
            stream.attr("reconfigure")(py::arg("write_through") = true,
                                       py::arg("line_buffering") = true);
            continue;
        }
        // A file of its own: closing the earlier stream's, which does not own the descriptor,
        // leaves this one open.
        py::object raw =
            io.attr("FileIO")(stream.attr("fileno")(), "w", py::arg("closefd") = false);
        std::string shown = std::string("<") + stream_name + ">";
        raw.attr("name") = py::str(shown);
        py::object made =
            io.attr("TextIOWrapper")(raw, py::arg("encoding") = stream.attr("encoding"),
                                     py::arg("errors") = stream.attr("errors"),
                                     py::arg("newline") = "\n", py::arg("write_through") = true);
        made.attr("mode") = "w";
        std::string dunder = std::string("__") + stream_name + "__";
        if (py::getattr(sys, dunder.c_str(), py::none()).is(stream))
            py::setattr(sys, dunder.c_str(), made);
        py::setattr(sys, stream_name, made);
    }
}

// The first regular executable file named `name` in the folders of PATH, as the shell looks up
// a command; an empty entry is the current directory.
py::object search_path(py::handle name) {
    py::object os = pyutil::import_module("os");
    py::object environ = os.attr("environ");
    py::object search = environ.attr("get")("PATH", os.attr("defpath"));
    py::object is_file = os.attr("path").attr("isfile");
    py::object access = os.attr("access");
    py::object x_ok = os.attr("X_OK");
    for (auto entry : search.attr("split")(os.attr("pathsep"))) {
        py::object candidate = path_of(entry).attr("joinpath")(name);
        if (pyutil::truth(is_file(candidate)) && pyutil::truth(access(candidate, x_ok)))
            return candidate;
    }
    return py::none();
}

py::object find_script(py::object, py::object argv, py::object script) {
    py::str word = script;
    if (pyutil::truth(word.attr("endswith")(".exe")))
        report(py::str("\"{}\": {}").format(word, settings::constant("RUN_TARGET_TEXT")));
    py::object path;
    if (contains(word, "/")) {
        path = path_of(word);
        py::object problem = target_file_problem(path);
        if (!problem.is_none()) report(problem);
    } else {
        path = search_path(word);
        if (path.is_none()) return py::none();
    }
    if (!is_python_source(path))
        report(py::str("\"{}\" is not a Python program, so it cannot run here").format(path));
    return cli_attr("ScriptTarget")(py::arg("argv") = argv, py::arg("path") = path);
}

// The file that runs for a module: its own, a package's __main__.py, else its __init__.py. As
// the text of its path: the target makes it a Path when it is read.
py::object module_file(py::handle spec, py::handle module_name) {
    py::object os_path = pyutil::import_module("os.path");
    if (is_namespace_spec(spec)) {
        for (auto location : spec.attr("submodule_search_locations")) {
            py::str candidate = pyutil::normal_path(os_path.attr("join")(location, "__main__.py"));
            if (pyutil::truth(os_path.attr("isfile")(candidate))) return candidate;
        }
        report(py::str("Module \"{}\" is a namespace package without a __main__.py: there is "
                       "nothing to run")
                   .format(module_name));
    }
    py::str path = pyutil::normal_path(spec.attr("origin"));
    py::object suffixes = pyutil::import_module("importlib.machinery").attr("SOURCE_SUFFIXES");
    if (!pyutil::require(PySequence_Contains(suffixes.ptr(), pyutil::path_suffix(path).ptr())))
        report(py::str("Module \"{}\" has no Python source to run").format(module_name));
    if (pyutil::path_name(path).equal(py::str("__init__.py"))) {
        py::str main_file =
            pyutil::normal_path(os_path.attr("join")(os_path.attr("dirname")(path), "__main__.py"));
        if (pyutil::truth(os_path.attr("exists")(main_file))) return main_file;
    }
    return path;
}

py::object resolve_module(py::object, py::object argv, py::object module_fullname) {
    py::object spec = find_module_spec(module_fullname);
    if (spec.is_none())
        report(cli_attr("RunCommand").attr("module_not_found_message")(module_fullname));
    return cli_attr("ModuleTarget")(py::arg("module_name") = module_fullname,
                                    py::arg("argv") = argv,
                                    py::arg("path") = module_file(spec, module_fullname));
}

// A file here that the word names, and that is no Python source by its suffix or content: the
// user meant it (`run notes.txt`), it is no script that PATH lacks.
bool names_other_file(py::handle word) {
    py::object path = path_of(word);
    if (!pyutil::truth(path.attr("is_file")())) return false;
    py::str suffix = path.attr("suffix");
    if (py::len(suffix) > 0 && !suffix.equal(py::str(".py"))) return true;
    try {
        return !is_python_source(path);
    } catch (py::error_already_set& e) {
        if (!e.matches(reported_error_class())) throw;
        return false;  // unreadable: the script lookup's own message stands
    }
}

void build_target(py::object self) {
    py::object command = self.attr(name<"command">());
    // The target's own copy: the command's lists stay as they are.
    py::list argv = pyutil::require_new(PySequence_List(command.attr(name<"args">()).ptr()));
    py::object flags = command.attr(name<"flags">());
    if (contains(flags, "-u")) make_unbuffered();
    py::str first = argv[0];
    if (contains(flags, "-m")) {
        self.attr("target") = self.attr("resolve_module")(argv, py::arg("module_fullname") = first);
        return;
    }
    if (pyutil::truth(first.attr("endswith")(".py"))) {
        // Kept as typed: the target makes it a Path when it is read.
        py::object problem = target_file_problem(first);
        if (!problem.is_none()) report(problem);
        self.attr("target") = cli_attr("FileTarget")(argv, first);
        return;
    }
    py::object target = self.attr("find_script")(argv, first);
    if (target.is_none() && pyutil::truth(path_of(first).attr("is_dir")())) {
        fail(target_file_problem(path_of(first)));
        return;
    }
    if (target.is_none() && names_other_file(first)) {
        fail(py::str("\"{}\" is not a Python source file: give a .py file, -m and a module, or "
                     "a script")
                 .format(first));
        return;
    }
    if (target.is_none()) {
        fail(py::str("Script \"{}\" not found. {}")
                 .format(first, settings::constant("SCRIPT_LOOKUP_TEXT")));
        return;
    }
    self.attr("target") = target;
}

void process(py::object self) {
    try {
        self.attr("build_target")();
    } catch (py::error_already_set& e) {
        if (!e.matches(reported_error_class())) throw;
        fail(e.value().attr("message"));
    }
}

// The child runs the same command: the interpreter, -m tolvane run and this command's words;
// its environment marks it as supervised and names the supervisor (tie_to_supervisor).
py::object start_child(py::object self) {
    py::object os = pyutil::import_module("os");
    py::object sys = pyutil::import_module("sys");
    py::dict env(os.attr("environ"));
    env[settings::constant("RUN_MARKER_VAR")] = "True";
    env[kSupervisorPidVariable] = py::str(os.attr("getpid")());
    py::list command_line;
    command_line.append(sys.attr("executable"));
    command_line.append("-m");
    command_line.append("tolvane");
    command_line.append("run");
    for (auto word : self.attr(name<"command">()).attr(name<"argv">())) command_line.append(word);
    return pyutil::import_module("subprocess")
        .attr("Popen")(command_line, py::arg("env") = env, py::arg("cwd") = os.attr("getcwd")());
}

void start(py::object self) {
    cli_attr("InProcessRunner")(py::arg("target") = self.attr("target")).attr("start")();
}

}  // namespace

bool is_python_source(py::handle path) {
    py::bytes head;
    try {
        py::object file = path.attr("open")("rb");
        try {
            head = file.attr("read")(8192);
        } catch (...) {
            file.attr("close")();
            throw;
        }
        file.attr("close")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        report(py::str("Cannot read \"{}\": {}").format(path, e.value().attr("strerror")));
    }
    if (pyutil::require(PySequence_Contains(head.ptr(), py::bytes("\0", 1).ptr()))) return false;
    if (!pyutil::truth(head.attr("startswith")(py::bytes("#!")))) return true;
    py::list lines = head.attr("split")(py::bytes("\n"), 2);
    py::bytes first = lines[0];
    if (pyutil::require(PySequence_Contains(first.ptr(), py::bytes("python").ptr()))) return true;
    return py::len(lines) > 1 && pyutil::truth(lines[1].attr("startswith")(py::bytes("'''exec'")));
}

void add_launcher(py::module_& m, py::handle supervisor) {
    pyutil::ClassBuilder(m, "Launcher", py::make_tuple(supervisor))
        .doc("Builds the run target of a run command and runs it here or under supervision.")
        .field("target", py::str("RunTarget"), pyutil::FieldOptions{.init = false})
        .def("process", &process)
        .def("resolve_module", &resolve_module, py::arg("argv"), py::arg("module_fullname"))
        .def("find_script", &find_script, py::arg("argv"), py::arg("name"))
        .def("build_target", &build_target)
        .def("start_child", &start_child)
        .def("start", &start)
        .build_record_into_module();
}

}  // namespace tolcore::cli
