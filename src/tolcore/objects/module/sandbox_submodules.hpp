// The submodules that a package's new text loads while it runs in its sandbox. The import
// system binds a submodule in its parent as it loads it, and the parent in `sys.modules` is the
// live package, not the sandbox: a fresh run of `from .helpers import *` followed by
// `helpers.NAME` reads the submodule from the package's own namespace. While the scope is
// alive, each import statement that the thread completes binds in the sandbox's namespace every
// submodule of the package that the live package holds and that was not loaded as the run
// began, as the fresh run would find it; so does each watched submodule of the package that the
// thread loads otherwise (`importlib.import_module("pkg.helpers")` passes no import statement),
// once its body has run, as the import system binds it in its parent then. Submodules loaded
// before the run are the sandbox's already (bound before it runs).
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace tolcore::objects {

namespace py = pybind11;

class SubmodulesBound {
public:
    // `live` and `own`: the live package's namespace and the sandbox's; `package`: its name.
    SubmodulesBound(py::object live, py::object own, std::string package);
    ~SubmodulesBound();
    SubmodulesBound(const SubmodulesBound&) = delete;
    SubmodulesBound& operator=(const SubmodulesBound&) = delete;

    // Called by the engine's import function once an import has completed on this thread:
    // binds the submodules it loaded, when a scope is alive there; nothing otherwise.
    static void after_import();
    // Called by a live module's load once its body has run on this thread: binds it in the
    // sandbox of its package as the import system binds it in the package (the module that
    // `sys.modules` holds under its name then), when that package's scope is alive there.
    static void after_load(const std::string& name);

private:
    void bind_new();
    void bind_loaded(const std::string& name);

    py::object live_;
    py::object own_;
    std::string package_;
    py::set loaded_;  // the dotted names of the submodules loaded as the run began, or since
    SubmodulesBound* outer_;
};

}  // namespace tolcore::objects
