#include "tolcore/objects/base/cached_values.hpp"

#include <unordered_map>

#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

namespace {

// Whether instances of `type` read `property` under `name`: the first class along its method
// resolution order whose own namespace holds the name holds the property.
bool reads_property(py::handle type, py::handle name, py::handle property) {
    py::object holder = defining_class(type, name);
    return holder && own_attribute(holder, name).is(property);
}

}  // namespace

bool is_cached_property(py::handle value) {
    py::object functools = pyutil::loaded_module(pyutil::name<"functools">());
    if (!functools) return false;
    py::object cached_property =
        py::getattr(functools, pyutil::name<"cached_property">(), py::none());
    return PyType_Check(cached_property.ptr()) && has_type(value, cached_property);
}

void forget_cached_values(py::handle property, py::handle cls) {
    if (!PyType_Check(cls.ptr()) || !is_cached_property(property)) return;
    py::object name = own_attribute(property, py::str("attrname"));
    if (!name || !PyUnicode_Check(name.ptr())) return;
    auto* owner = reinterpret_cast<PyTypeObject*>(cls.ptr());
    std::unordered_map<PyTypeObject*, bool> reading;  // per type met: does it read the property
    // Instances that keep a dictionary are tracked by the collector.
    py::list everything = pyutil::import_module("gc").attr("get_objects")();
    for (py::handle object : everything) {
        PyTypeObject* type = Py_TYPE(object.ptr());
        if (!PyType_IsSubtype(type, owner)) continue;
        auto [at, added] = reading.try_emplace(type, false);
        if (added)
            at->second =
                reads_property(py::handle(reinterpret_cast<PyObject*>(type)), name, property);
        if (!at->second) continue;
        py::object mapping = attribute_mapping(object);
        if (!mapping || !PyDict_Check(mapping.ptr())) continue;
        if (pyutil::dict_entry(mapping.ptr(), name))
            pyutil::require(PyDict_DelItem(mapping.ptr(), name.ptr()));
    }
}

}  // namespace tolcore::objects
