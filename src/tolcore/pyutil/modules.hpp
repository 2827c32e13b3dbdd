// Submodules of the package, made in C++.
//
// A submodule is created the first time it is asked for, entered in sys.modules (with a
// __spec__, and __path__ = [] when package-like) before its body runs, and bound as an attribute
// of its parent. Dependencies are expressed by asking for them: a module body that needs
// `constants` calls the function that returns it, so modules come up in dependency order.
//
// Everything created during one package initialisation is recorded; when the initialisation
// fails, rollback() removes every entry again, so that a later import starts from scratch.
//
// A module may also declare attributes that are made when they are first read (lazy
// attributes): what costs at start, and what the start does not need, comes up on first use.
//
// A submodule whose body must not run at the package's start (it runs user code, or costs) is
// declared lazy instead: it is made on its first import, by an import statement, importlib or
// C++ alike.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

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
// first), but for a declared lazy parent, made now; a failing body propagates its exception
// unchanged.
py::module_ submodule(const std::string& relative_name, ModuleBody body,
                      ModuleForm kind = ModuleForm::plain);

// The root package itself.
py::module_ root_package();

// Removes every module entered since begin_package from sys.modules and forgets it, and every
// lazy submodule declared since then.
void rollback();

// Declares the submodule `relative_name`, made with `body` on its first import rather than now:
// the package's own finder (at the end of sys.meta_path, so it answers only for names the
// ordinary finders do not know) hands out a `ModuleSpec` for it whose loader makes it. Its parent
// must exist when it is made. A body that fails leaves nothing behind, neither its sys.modules
// entry nor its parent's attribute: the next import runs the body anew.
void declare_lazy_submodule(const std::string& relative_name, ModuleBody body,
                            ModuleForm kind = ModuleForm::plain);

// The same for a submodule that its own subsystem makes on demand (`make` returns it, made with
// its body when it does not exist yet): its first import makes it when no C++ code has asked for
// it before. `kind` is the form `make` gives it.
using ModuleMaker = py::module_ (*)();
void declare_lazy_submodule(const std::string& relative_name, ModuleMaker make,
                            ModuleForm kind = ModuleForm::plain);

// The declared lazy submodule `relative_name` stands on the module that `needed` makes (its
// classes derive from that module's): making it makes that one first.
void lazy_submodule_needs(const std::string& relative_name, ModuleMaker needed);

// A declared lazy submodule, made now when it does not exist yet (what its import does).
py::module_ lazy_submodule(const std::string& relative_name);

// `from source import *` into `target`: binds every name of `source.__all__`, or every name
// that does not start with "_" when it has none. A name that `source` makes on first read and
// has not made yet stays lazy in a target module.
void export_all(py::handle target, py::handle source);

// Gives a module object the import-system attributes of a module named `full_name`.
void set_module_identity(py::module_& module, const std::string& full_name, ModuleForm kind);

// Makes the lazy attribute `name` of `module` and returns its value.
using AttributeMaker = std::function<py::object(py::module_& module, std::string_view name)>;

// Declares attributes of `module` that are made when first read, from Python or from C++ (a
// read of a missing attribute reaches the module's __getattr__, installed here with __dir__,
// which lists the names still to be made). A name is made once: `make` is called for it on its
// first read and its value bound in the module, so later reads never come back here; deleted
// after it was made, it stays missing like any other deleted name. Making may run Python code
// that lets another thread in: two first reads at once may both make the name, and the value
// bound first is the one both return. A module may declare names in several calls (each file
// of a package its own); a name is declared once.
void lazy_attributes(py::module_& module, const std::vector<std::string>& names,
                     AttributeMaker make);

// One lazy attribute and the function that makes it: a table of these declares a module's
// lazy attributes where each has a maker of its own.
struct LazyAttribute {
    std::string name;
    py::object (*make)(py::module_& module);
};
void lazy_attributes(py::module_& module, std::initializer_list<LazyAttribute> attributes);

// Binds the names of `module` that are not known before they are made (a copy of another
// module's entries): `fill` runs on the first read of a name that is neither bound nor
// declared lazy, and on the first dir(); the read then finds what it bound. A filler that fails
// runs again at the next such read. A module declares its contents once.
using ContentFiller = std::function<void(py::module_& module)>;
void lazy_contents(py::module_& module, ContentFiller fill);

// Binds `value` under the lazy attribute `name` unless the module binds something there already,
// and records the name as made; returns what the module binds then. A maker that makes other
// declared names on the way (a class and its bases) binds them with this.
py::object bind_made_attribute(py::module_& module, std::string_view name, py::handle value);

// A lazy attribute that C++ code also uses: the value as it was made, whatever the module binds
// under the name later. The first read, from Python or through get(), makes it. Meant for
// namespace scope: it holds its references deliberately leaked and is trivially destructible,
// so nothing of it goes away before the module table that calls it.
class LazyValue {
public:
    using Maker = py::object (*)(py::module_& module);

    // Declares `name` (a literal: it is kept) lazy in `module`. A later declaration (a package
    // initialisation that runs again after a failure) starts over with its module.
    void declare(py::module_& module, const char* name, Maker make);

    // The value, made now when it was not made yet (and bound in the module unless something is
    // bound there already). Throws std::logic_error before declare().
    py::handle get();

private:
    py::object made(py::module_& module);

    PyObject* module_ = nullptr;
    PyObject* value_ = nullptr;
    const char* name_ = "";
    Maker make_ = nullptr;
};

}  // namespace tolcore::pyutil
