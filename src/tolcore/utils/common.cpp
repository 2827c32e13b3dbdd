/*
 * Fills the `utils.common` module and implements its name, import and marker utilities. `body` has
 * the error output, signal and process-exit pieces add their parts to the same module object, and
 * leaves two classes to `make_attribute`. The utilities keep no state of their own: they act on
 * `sys.modules`, the environment and the namespaces of patched functions. `import_from_path` leans
 * on `path_to_module_name` when its caller gives no name.
 */
#include "tolcore/utils/common.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/paths.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/package.hpp"
#include "tolcore/utils/process_exit.hpp"
#include "tolcore/utils/signals.hpp"

#include <string_view>

namespace tolcore::utils {

namespace {

void add_name_utilities(py::module_& m) {
    m.def("import_from_path", &import_from_path, py::arg("path"), py::arg("root"),
          py::arg("name") = py::none(), "Builds and executes a module from a file.");
    m.def("path_to_module_name", &path_to_module_name, py::arg("path"), py::arg("root"),
          "The dotted module name of a file under a root folder.");
    m.def("split_dotted", &split_dotted, py::arg("name"), "The parts of a dotted name.");
    m.def("join_dotted", &join_dotted, py::arg("parts"), "Parts joined into a dotted name.");
    m.def("is_dunder", &is_dunder, py::arg("name"),
          "Whether a name has two underscores at both ends.");
    m.def("has_static_attribute", &has_static_attribute, py::arg("obj"), py::arg("name"),
          "Whether the attribute exists, found without running any of the object's code.");
    m.def(
        "package_dir",
        []() -> py::object {
            py::object package = pyutil::import_module(pyutil::package_name().c_str());
            return pyutil::import_module("pathlib")
                .attr("Path")(package.attr("__file__"))
                .attr("parent");
        },
        "The folder of the engine package.");
    m.def("is_run_by_tool", &is_run_by_tool,
          "Whether this process is the child started by the supervisor.");
    m.def(
        "patch_attribute",
        [](py::object obj, py::object name, py::object func) { patch_attribute(obj, name, func); },
        py::arg("obj"), py::arg("name"), py::arg("func"),
        "Installs a replacement function and marks its module as holding replacements.");
    m.def(
        "is_patched_frame", [](py::object frame) { return is_patched_frame(frame); },
        py::arg("frame"), "Whether the frame runs code of a module marked by patch_attribute.");
    m.def(
        "sleep", [](py::object seconds) { sleep(seconds); }, py::arg("seconds"),
        "Blocks the calling thread for that many seconds.");
}

// The two classes that the start does not use come up when first read.
py::object make_attribute(py::module_& m, std::string_view name) {
    // `body` registers just two names with this maker, so whatever is not StderrProxy is
    // SignalHandler; a third lazy name needs its own branch here.
    if (name == "StderrProxy") return make_stderr_proxy_class(m);
    return make_signal_handler_class(m);
}

void body(py::module_& m) {
    py::list all;
    for (const char* name : {"exit_process", "sleep", "print_error"}) all.append(name);
    m.attr("__all__") = all;
    add_error_output(m);
    add_signal_dispatcher(m);
    add_name_utilities(m);
    add_process_exit(m);
    pyutil::lazy_attributes(m, {"StderrProxy", "SignalHandler"}, &make_attribute);
}

}  // namespace

py::module_ common_module() {
    utils_package();
    return pyutil::submodule("utils.common", &body);
}

py::object import_from_path(py::object path, py::object root, py::object name) {
    // An empty name counts as no name: both get the one derived from the path.
    if (name.is_none() || !pyutil::truth(name)) name = path_to_module_name(path, root);
    auto machinery = pyutil::import_module("importlib.machinery");
    auto util = pyutil::import_module("importlib.util");
    py::object loader = machinery.attr("SourceFileLoader")(name, py::str(path));
    py::object spec = util.attr("spec_from_loader")(name, loader);
    if (spec.is_none()) pyutil::assertion_failed();
    py::object module = util.attr("module_from_spec")(spec);
    // Entered while it executes, as an import would: dataclasses and postponed annotations look
    // the module up by name. Whatever held the name before is put back afterwards.
    py::dict modules = pyutil::import_module("sys").attr("modules");
    // Both reads must come before the assignment below, or they would see the new module. The
    // separate flag tells a missing entry from one whose value is None, which Python uses to block
    // an import.
    py::object earlier = modules.attr("get")(name, py::none());
    bool had_earlier = modules.contains(name);
    modules[name] = module;
    // The executed code may have removed its own entry, so it is popped only if still there.
    auto put_back = [&] {
        if (had_earlier)
            modules[name] = earlier;
        else if (modules.contains(name))
            modules.attr("pop")(name);
    };
    try {
        loader.attr("exec_module")(module);
    } catch (...) {
        // A module that fails halfway must not stay importable, so the table is restored before
        // the error goes on.
        put_back();
        throw;
    }
    put_back();
    return module;
}

py::str path_to_module_name(py::object path, py::object root) {
    // Both resolved as Path.resolve() resolves them, and the file's path relative to the root
    // (as text: a name the file system gives may hold undecodable bytes).
    py::object realpath = pyutil::import_module("os.path").attr("realpath");
    py::str resolved = pyutil::path_str(realpath(path));
    py::str base = pyutil::path_str(realpath(root));
    // The closing slash keeps siblings apart: with root "/a/b", the file "/a/bc/x.py" is not under
    // "/a/b/". A root of "/" already ends in one and gets no second.
    py::str under = pyutil::truth(base.attr("endswith")("/")) ? base : py::str(base + py::str("/"));
    // This value stays when path and root resolve to the same place, and is then returned as the
    // name.
    py::str text(".");
    if (pyutil::truth(resolved.attr("startswith")(under)))
        text = resolved.attr("__getitem__")(py::slice(py::len(under), {}, {}));
    else if (!resolved.equal(base))
        pyutil::raise(PyExc_ValueError,
                      py::str("{!r} is not in the subpath of {!r} OR one path is relative and the "
                              "other is absolute.")
                          .format(resolved, base)
                          .cast<std::string>());
    // Only the file's own suffix and a package's trailing __init__ go; folder names stay whole.
    if (pyutil::truth(text.attr("endswith")(".py")))
        text = text.attr("__getitem__")(py::slice({}, -3, {}));
    // Runs after the suffix is cut and before the package test, which looks for a dot. Under "/p",
    // "/p/pkg/__init__.py" goes from "pkg/__init__.py" to "pkg/__init__", "pkg.__init__" and then
    // "pkg". An `__init__.py` directly in the root has no dot before it and stays "__init__".
    text = text.attr("replace")("/", ".").attr("replace")("\\", ".");
    if (pyutil::truth(text.attr("endswith")(".__init__")))
        text = text.attr("__getitem__")(py::slice({}, -9, {}));
    return text;
}

py::list split_dotted(py::handle name) {
    return name.attr("split")(".");
}

py::str join_dotted(py::handle parts) {
    return py::str(".").attr("join")(parts);
}

bool is_dunder(py::handle name) {
    return name.attr("startswith")("__").cast<bool>() && name.attr("endswith")("__").cast<bool>();
}

bool has_static_attribute(py::handle obj, py::handle name) {
    try {
        // `getattr_static` reads the dictionaries of the object and its classes without calling
        // `__getattr__` or descriptors. Only AttributeError means absent; other errors reach the
        // caller.
        pyutil::import_module("inspect").attr("getattr_static")(obj, name);
        return true;
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_AttributeError)) return false;
        throw;
    }
}

bool is_run_by_tool() {
    py::object environ = pyutil::import_module("os").attr("environ");
    // Only the variable's presence counts; its value is not read.
    return environ.contains(settings::constant("RUN_MARKER_VAR"));
}

void patch_attribute(py::handle obj, py::handle name, py::handle func) {
    // Set before marking, so a refused assignment leaves the function's namespace unmarked.
    py::setattr(obj, name, func);
    // A wrapper made in C++ has no module globals to mark: no Python frame runs it.
    py::object globals = py::getattr(func, "__globals__", py::none());
    // The dictionary is shared by the function's whole module, so frames of its other functions
    // count as patched too. `is_patched_frame` looks for this same key, and the two must change
    // together.
    if (!globals.is_none()) globals["__zt__patched__"] = true;
}

void sleep(py::handle seconds) {
    // `time.sleep` releases the interpreter lock while it waits, so other Python threads keep
    // running; a negative number raises ValueError.
    pyutil::import_module("time").attr("sleep")(seconds);
}

}  // namespace tolcore::utils
