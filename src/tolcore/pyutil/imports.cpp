#include "tolcore/pyutil/imports.hpp"

namespace tolcore::pyutil {

py::object loaded_module(const char* name) {
    py::str key(name);
    // A null result without an error set: the name is not loaded.
    py::object loaded = py::reinterpret_steal<py::object>(PyImport_GetModule(key.ptr()));
    if (!loaded && PyErr_Occurred()) throw py::error_already_set();
    // None in sys.modules blocks the import: the import function raises for it.
    if (loaded && loaded.is_none()) return py::object();
    return loaded;
}

py::module_ import_module(const char* name) {
    if (py::object loaded = loaded_module(name))
        return py::reinterpret_steal<py::module_>(loaded.release());
    return py::module_::import(name);
}

}  // namespace tolcore::pyutil
