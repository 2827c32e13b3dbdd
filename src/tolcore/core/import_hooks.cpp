#include "tolcore/core/import_hooks.hpp"

#include "tolcore/core/guards.hpp"
#include "tolcore/core/library_paths.hpp"
#include "tolcore/core/locator.hpp"
#include "tolcore/core/services.hpp"
#include "tolcore/core/watched_loader.hpp"
#include "tolcore/objects/module/sandbox_submodules.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/fastcall.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/switch_interval.hpp"

namespace tolcore::core {

namespace {

using pyutil::name;

bool in_exception_family(py::handle exception) {
    return PyErr_GivenExceptionMatches(exception.ptr(), PyExc_Exception) != 0;
}

// Tells the integrations about an imported module, unless it is one of the engine's own. An
// import outside a running engine announces nothing, and a failure of the integrations is
// reported and dropped: the user's import has succeeded.
void announce(py::handle module) {
    py::object module_name =
        pyutil::require_new(PyObject_GetAttr(module.ptr(), name<"__name__">().ptr()));
    // The engine's package name, made once and deliberately leaked.
    static PyObject* own = py::str(pyutil::package_name()).release().ptr();
    if (PyUnicode_Check(module_name.ptr()) &&
        PyUnicode_Tailmatch(module_name.ptr(), own, 0, PyUnicode_GET_LENGTH(own), -1) == 1)
        return;
    py::object core = published_engine();
    if (core.is_none()) return;
    try {
        announce_import(core, module);
    } catch (...) {
        apply_guard([](py::handle exception) {
            if (!in_exception_family(exception)) return Outcome::pass;
            report_internal(exception);
            return Outcome::drop;
        });
    }
}

// import_hook(name, globals=None, locals=None, fromlist=(), level=0): the arguments go to the
// saved import function unchanged.
PyObject* import_hook(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
    return pyutil::fast_call([&]() -> PyObject* {
        // An engine thread's imports keep its short interval, which the program may have
        // changed meanwhile.
        pyutil::keep_span_bounds();
        py::object saved =
            pyutil::require_new(PyObject_GetAttr(module, name<"saved_import">().ptr()));
        // A failed import (a program's optional import, often) keeps its error as it is.
        PyObject* imported =
            PyObject_Vectorcall(saved.ptr(), args, static_cast<size_t>(nargs), kwnames);
        if (!imported) return nullptr;
        py::object result = py::reinterpret_steal<py::object>(imported);
        objects::SubmodulesBound::after_import();
        if (PyObject_HasAttr(result.ptr(), name<"__name__">().ptr())) announce(result);
        return result.release().ptr();
    });
}

PyMethodDef import_hook_def = {
    "import_hook", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&import_hook)),
    METH_FASTCALL | METH_KEYWORDS,
    "import_hook(name, globals=None, locals=None, fromlist=(), level=0)\n--\n\n"
    "The engine's import function: the ordinary import, then the integrations hear of the "
    "module."};

// The finder for one path entry, with the watched source loader first unless it is a folder
// of library code. `hook_and_loader` is (the file finder's hook, the loader). An entry the
// hook does not serve (a file, a missing folder) keeps the hook's ImportError, which the
// import system expects, without a C++ exception on the way.
PyObject* wrapped_path_hook(PyObject* hook_and_loader, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
    return pyutil::fast_call([&]() -> PyObject* {
        PyObject* path = nullptr;
        if (!pyutil::bind_arguments("wrapped_path_hook", args, nargs, kwnames, {"path"}, 1, &path))
            return nullptr;
        PyObject* found = PyObject_CallOneArg(PyTuple_GET_ITEM(hook_and_loader, 0), path);
        if (!found) return nullptr;
        py::object finder = py::reinterpret_steal<py::object>(found);
        py::object folder = py::getattr(finder, "path", py::reinterpret_borrow<py::object>(path));
        if (is_library_folder(folder)) return finder.release().ptr();
        py::list loaders = finder.attr("_loaders");
        loaders.insert(0, py::make_tuple(".py", py::handle(PyTuple_GET_ITEM(hook_and_loader, 1))));
        return finder.release().ptr();
    });
}

// importlib's list of (loader class, suffixes) for files, which `spec_from_file_location` picks
// a file's loader from when it is given none: a package that an editable install's finder maps
// to a folder of the project, a plugin that the program loads by its path. The source files'
// entry gets the watched source loader (which executes an unwatched file the ordinary way), so
// those modules reload as the ones the file finder hands out do. `original_and_loader` is
// (importlib's function, the loader).
PyObject* watched_file_loaders(PyObject* original_and_loader, PyObject* const* args,
                               Py_ssize_t nargs, PyObject* kwnames) {
    return pyutil::fast_call([&]() -> PyObject* {
        (void)args;
        if (nargs != 0 || (kwnames && PyTuple_GET_SIZE(kwnames) != 0))
            pyutil::raise(PyExc_TypeError, "_get_supported_file_loaders() takes no arguments");
        py::object found =
            pyutil::require_new(PyObject_CallNoArgs(PyTuple_GET_ITEM(original_and_loader, 0)));
        py::object source = pyutil::import_module("importlib.machinery").attr("SourceFileLoader");
        py::list loaders(found);
        for (size_t i = 0; i < loaders.size(); ++i) {
            py::tuple entry = loaders[i].cast<py::tuple>();
            if (entry.size() == 2 && py::object(entry[0]).is(source))
                loaders[i] =
                    py::make_tuple(py::handle(PyTuple_GET_ITEM(original_and_loader, 1)), entry[1]);
        }
        return loaders.release().ptr();
    });
}

// Puts watched_file_loaders in the place of importlib's function (once: the hooks install once).
void wrap_file_loaders(py::module_& m) {
    py::module_ external = pyutil::import_module("importlib._bootstrap_external");
    py::object original = external.attr("_get_supported_file_loaders");
    external.attr("_get_supported_file_loaders") =
        pyutil::fast_method(m, "watched_file_loaders", watched_file_loaders,
                            "importlib's file loaders, with the watched source loader for sources.",
                            py::make_tuple(original, m.attr("WatchedSourceLoader")));
}

void install(py::module_& m) {
    // The search imports modules, which need not pass the engine's import function.
    if (!pyutil::truth(m.attr("hooks_installed"))) find_library_folders_once();
    py::module_ builtins = pyutil::import_module("builtins");
    builtins.attr("__import__") = m.attr("import_hook");
    if (pyutil::truth(m.attr("hooks_installed"))) return;
    py::list hooks = pyutil::import_module("sys").attr("path_hooks");
    for (size_t i = 0; i < hooks.size(); ++i) {
        py::object hook = hooks[i];
        py::object hook_name = py::getattr(hook, "__name__", py::str(""));
        if (!py::isinstance<py::str>(hook_name) ||
            !hook_name.attr("__contains__")("FileFinder").cast<bool>())
            continue;
        py::object loader = m.attr("WatchedSourceLoader");
        hooks[i] = pyutil::fast_method(
            m, "wrapped_path_hook", wrapped_path_hook,
            "The file finder's path hook, with the watched source loader first.",
            py::make_tuple(hook, loader));
        pyutil::import_module("sys").attr("path_importer_cache").attr("clear")();
        pyutil::import_module("importlib").attr("invalidate_caches")();
        wrap_file_loaders(m);
        m.attr("hooks_installed") = true;
        return;
    }
    pyutil::raise(PyExc_StopIteration);
}

void body(py::module_& m) {
    py::module_ builtins = pyutil::import_module("builtins");
    m.attr("saved_import") = builtins.attr("__import__");
    m.attr("hooks_installed") = false;
    m.attr("import_hook") =
        pyutil::require_new(PyCFunction_NewEx(&import_hook_def, m.ptr(), m.attr("__name__").ptr()));
    add_watched_loader(m);
    m.def(
        "install_import_hooks", [m]() mutable { install(m); },
        "Replaces the import function and wraps the file finder's path hook (once).");
    m.def(
        "restore_import",
        [m]() { pyutil::import_module("builtins").attr("__import__") = m.attr("saved_import"); },
        "Puts the saved import function back; the path hook stays wrapped.");
    m.attr("__all__") =
        py::list(py::make_tuple("install_import_hooks", "import_hook", "restore_import",
                                "WatchedSourceLoader", "WatchedMainModuleName"));
}

}  // namespace

void declare_import_hooks_module() {
    pyutil::declare_lazy_submodule("core.import_hooks", &body);
}

py::module_ import_hooks_module() {
    core_package();
    return pyutil::lazy_submodule("core.import_hooks");
}

void install_import_hooks() {
    py::module_ m = import_hooks_module();
    install(m);
}

}  // namespace tolcore::core
