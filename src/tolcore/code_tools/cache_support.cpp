#include "tolcore/code_tools/cache_support.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"

namespace tolcore::code_tools::cache_support {

bool inherited(py::handle obj, py::handle attribute, PyObject* original) {
    // The class keeps the attribute alive; only its identity matters here.
    py::object found = pyutil::require_new(
        PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())), attribute.ptr()));
    return found.ptr() == original;
}

py::object later_field(py::object default_value, bool repr) {
    py::dict kw;
    if (default_value) kw["default"] = default_value;
    kw["init"] = false;
    kw["repr"] = repr;
    return pyutil::dataclass_field(py::kwargs(kw));
}

}  // namespace tolcore::code_tools::cache_support
