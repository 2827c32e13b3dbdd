// Submodules of the package, made in C++.
//
// A submodule is created the first time it is asked for, entered in sys.modules (with a
// __spec__, and __path__ = [] when package-like) before its body runs, and bound as an attribute
// of its parent. Dependencies are expressed by asking for them: a module body that needs
// `constants` calls the function that returns it, so modules come up in dependency order.
//
// Everything created during one package initialisation is recorded; when the initialisation
// fails, rollback() removes every entry again, so that a later import starts from scratch.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace tolcore::pyutil {

namespace py = pybind11;

enum class ModuleForm { plain, package };

using ModuleBody = void (*)(py::module_&);

// Starts a package initialisation: `package` is the top module (already created) and becomes the
// root that relative submodule names hang from. Forgets what an earlier, failed run recorded.
void begin_package(py::module_ package);

// The dotted name of the root package ("tolvane.tolcore"); empty before begin_package.
const std::string& package_name();

// Returns the submodule `relative_name` ("constants", "utils.colors") of the root package,
// creating it with `body` when it does not exist yet. Parents must exist already (ask for them
// first); a failing body propagates its exception unchanged.
py::module_ submodule(const std::string& relative_name, ModuleBody body,
                      ModuleForm kind = ModuleForm::plain);

// The root package itself.
py::module_ root_package();

// Removes every module entered since begin_package from sys.modules and forgets it.
void rollback();

// `from source import *` into `target`: binds every name of `source.__all__`, or every name
// that does not start with "_" when it has none.
void export_all(py::handle target, py::handle source);

// Gives a module object the import-system attributes of a module named `full_name`.
void set_module_identity(py::module_& module, const std::string& full_name, ModuleForm kind);

}  // namespace tolcore::pyutil
