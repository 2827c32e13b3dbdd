/*
 * Both import_module overloads ask loaded_module first and import only when it returns a null
 * object; errors leave as exceptions, so null just means there is no usable entry.
 */
#include "tolcore/pyutil/imports.hpp"

#include "tolcore/compat.hpp"

namespace tolcore::pyutil {

py::object loaded_module(const char* name) {
    return loaded_module(py::str(name));
}

py::object loaded_module(py::handle key) {
    PyObject* found = PyDict_GetItemWithError(PyImport_GetModuleDict(), key.ptr());  // borrowed
    if (!found) {
        // Null stands for a missing key as well as a failed look-up, such as an unhashable key;
        // only the error indicator tells them apart.
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::object();
    }
    // None in sys.modules blocks the import: the import function raises for it.
    if (found == Py_None) return py::object();
    // Owns a reference from here on, as the borrowed one lasts only while sys.modules keeps the
    // entry.
    py::object module = py::reinterpret_borrow<py::object>(found);
    int initializing = compat::module_is_initializing(module.ptr());
    if (initializing < 0) throw py::error_already_set();
    if (!initializing) return module;
    // Another thread still runs its body: the interpreter's look-up waits for it.
    py::object loaded = py::reinterpret_steal<py::object>(PyImport_GetModule(key.ptr()));
    // Null without an error means the entry has left sys.modules meanwhile, which counts as not
    // loaded.
    if (!loaded && PyErr_Occurred()) throw py::error_already_set();
    if (loaded && loaded.is_none()) return py::object();
    return loaded;
}

py::module_ import_module(const char* name) {
    if (py::object loaded = loaded_module(name))
        return py::reinterpret_steal<py::module_>(loaded.release());
    return py::module_::import(name);
}

py::module_ import_module(py::handle name) {
    if (py::object loaded = loaded_module(name))
        return py::reinterpret_steal<py::module_>(loaded.release());
    // The UTF-8 text belongs to the string object, so `name` must stay alive through the import.
    const char* text = PyUnicode_AsUTF8(name.ptr());
    if (!text) throw py::error_already_set();
    return py::module_::import(text);
}

}  // namespace tolcore::pyutil
