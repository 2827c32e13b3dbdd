#include "tolcore/objects/values/held_parts.hpp"

#include "tolcore/objects/base/user_values.hpp"

namespace tolcore::objects {

namespace {

// Whether the container `held` holds `part` as an item (a dictionary: as a value). Only
// identities are compared, so no code runs while the borrowed items are read.
bool holds_item(py::handle held, PyObject* part) {
    PyObject* o = held.ptr();
    if (PyList_Check(o) || PyTuple_Check(o)) {
        PyObject** items = PySequence_Fast_ITEMS(o);
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(o); ++i)
            if (items[i] == part) return true;
        return false;
    }
    if (!PyDict_Check(o)) return false;
    Py_ssize_t at = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(o, &at, &key, &value))
        if (value == part) return true;
    return false;
}

}  // namespace

bool holds_as_part(py::handle whole, py::handle part) {
    py::object attributes = attribute_mapping(whole);
    if (!attributes || !PyDict_Check(attributes.ptr())) return false;
    Py_ssize_t at = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(attributes.ptr(), &at, &key, &value))
        if (value == part.ptr() || holds_item(value, part.ptr())) return true;
    return false;
}

}  // namespace tolcore::objects
