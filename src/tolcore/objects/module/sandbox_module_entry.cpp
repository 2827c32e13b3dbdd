/*
 * Keeps a module's `sys.modules` entry and the live module's class as they were across a run, then
 * lets the caller adopt the class the run assigned. The constructor records both and the
 * destructor restores them, writing the run's class through the caller's reference, which must
 * outlive the scope. What give_module_class_of_run returns is what put_module_class_back needs to
 * undo it.
 */
#include "tolcore/objects/module/sandbox_module_entry.hpp"

#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

namespace {

PyObject* class_of(py::handle value) {
    return reinterpret_cast<PyObject*>(Py_TYPE(value.ptr()));
}

// As `object.__setattr__(module, "__class__", cls)`: a module class's own `__setattr__` (one that
// keeps the module's names read-only) is the program's rule, not the engine's.
void set_class(py::handle module, py::handle cls) {
    pyutil::require(
        PyObject_GenericSetAttr(module.ptr(), pyutil::name<"__class__">().ptr(), cls.ptr()));
}

}  // namespace

ModuleEntryKept::ModuleEntryKept(py::str name, py::object live, py::object& run_class)
    : name_(std::move(name)), run_class_(&run_class) {
    if (live.is_none()) return;
    live_ = live;
    class_ = py::reinterpret_borrow<py::object>(class_of(live));
    py::object modules = pyutil::import_module("sys").attr("modules");
    if (!PyDict_Check(modules.ptr())) return;
    modules_ = modules;
    // A missing entry leaves before_ null and is not filled in here; the destructor then deletes
    // whatever the run put under the name.
    before_ = pyutil::dict_entry(modules_, name_);
    if (before_ && !before_.is(live))
        pyutil::require(PyDict_SetItem(modules_.ptr(), name_.ptr(), live.ptr()));
}

ModuleEntryKept::~ModuleEntryKept() {
    if (!live_) return;
    py::error_scope in_flight;  // a failure of the run is still being raised
    try {
        // Noted before the old class goes back, since the module no longer shows it afterwards.
        // This step has its own try block, so a Python error here still lets the entry below be
        // restored.
        if (class_of(live_) != class_.ptr()) {
            *run_class_ = py::reinterpret_borrow<py::object>(class_of(live_));
            set_class(live_, class_);
        }
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("putting the live module's class back after a save");
    }
    if (!modules_) return;
    try {
        py::object now = pyutil::dict_entry(modules_, name_);
        if (before_) {
            if (!now || !now.is(before_))
                pyutil::require(PyDict_SetItem(modules_.ptr(), name_.ptr(), before_.ptr()));
        } else if (now) {
            pyutil::require(PyDict_DelItem(modules_.ptr(), name_.ptr()));
        }
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("putting the module's entry of sys.modules back after a save");
    }
}

py::object give_module_class_of_run(py::handle module, py::handle run_class) {
    if (!run_class) return {};
    py::object name = py::getattr(run_class, "__name__", py::none());
    if (!PyUnicode_Check(name.ptr())) return {};
    // Looked up by name, not taken from run_class itself: for a run class named `Module`, the
    // module gets whatever class its own namespace binds as `Module`.
    py::object bound = pyutil::dict_entry(module.attr("__dict__"), name);
    if (!bound || !PyType_Check(bound.ptr()) || bound.ptr() == class_of(module) ||
        !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(bound.ptr()), &PyModule_Type))
        return {};
    // Changing the class can drop the module's reference to the old one, so an owned reference is
    // taken first.
    py::object replaced = py::reinterpret_borrow<py::object>(class_of(module));
    set_class(module, bound);
    return replaced;
}

void put_module_class_back(py::handle module, py::object replaced) {
    if (replaced && class_of(module) != replaced.ptr()) set_class(module, replaced);
}

}  // namespace tolcore::objects
