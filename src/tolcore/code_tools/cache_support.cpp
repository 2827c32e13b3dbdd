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

pyutil::FieldOptions later_field(py::object default_value, bool repr) {
    return {.init = false, .repr = repr, .default_value = std::move(default_value)};
}

}  // namespace tolcore::code_tools::cache_support
