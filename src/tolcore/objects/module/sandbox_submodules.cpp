#include "tolcore/objects/module/sandbox_submodules.hpp"

#include <utility>

#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"

namespace tolcore::objects {

namespace {

// The scope alive on this thread, innermost first (a plain pointer: the scope lives on the
// stack of the run it belongs to).
thread_local SubmodulesBound* current = nullptr;

// The dotted name of the submodule that the live namespace binds under `key`, when it holds
// the very module `sys.modules` has under that name; else null.
py::object submodule_bound(py::handle key, py::handle value, const std::string& package) {
    if (!PyUnicode_Check(key.ptr()) || !PyModule_Check(value.ptr())) return py::object();
    py::str dotted(package + "." + key.cast<std::string>());
    PyObject* modules = PyImport_GetModuleDict();  // borrowed, the interpreter's own
    PyObject* loaded = PyDict_GetItemWithError(modules, dotted.ptr());  // borrowed
    if (!loaded && PyErr_Occurred()) throw py::error_already_set();
    return loaded == value.ptr() ? py::object(std::move(dotted)) : py::object();
}

// The live namespace's items, taken before anything of them is looked at.
using pyutil::items_of;

}  // namespace

SubmodulesBound::SubmodulesBound(py::object live, py::object own, std::string package)
    : live_(std::move(live)), own_(std::move(own)), package_(std::move(package)), outer_(current) {
    for (py::handle item : items_of(live_)) {
        auto pair = py::reinterpret_borrow<py::tuple>(item);
        if (py::object dotted = submodule_bound(pair[0], pair[1], package_)) loaded_.add(dotted);
    }
    current = this;
}

SubmodulesBound::~SubmodulesBound() {
    current = outer_;
}

void SubmodulesBound::after_import() {
    if (current) current->bind_new();
}

void SubmodulesBound::after_load(const std::string& name) {
    if (current) current->bind_loaded(name);
}

void SubmodulesBound::bind_loaded(const std::string& name) {
    // Only a direct submodule: the import system binds a deeper one in its own parent.
    if (name.size() <= package_.size() + 1 || name.compare(0, package_.size(), package_) != 0 ||
        name[package_.size()] != '.' || name.find('.', package_.size() + 1) != std::string::npos)
        return;
    py::str dotted(name);
    if (loaded_.contains(dotted)) return;
    PyObject* modules = PyImport_GetModuleDict();                       // borrowed
    PyObject* module = PyDict_GetItemWithError(modules, dotted.ptr());  // borrowed
    if (!module) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return;
    }
    py::object held = py::reinterpret_borrow<py::object>(module);
    loaded_.add(dotted);
    py::str child(name.substr(package_.size() + 1));
    pyutil::require(PyDict_SetItem(own_.ptr(), child.ptr(), held.ptr()));
}

void SubmodulesBound::bind_new() {
    for (py::handle item : items_of(live_)) {
        auto pair = py::reinterpret_borrow<py::tuple>(item);
        py::object dotted = submodule_bound(pair[0], pair[1], package_);
        if (!dotted || loaded_.contains(dotted)) continue;
        loaded_.add(dotted);
        pyutil::require(PyDict_SetItem(own_.ptr(), pair[0].ptr(), pair[1].ptr()));
    }
}

}  // namespace tolcore::objects
