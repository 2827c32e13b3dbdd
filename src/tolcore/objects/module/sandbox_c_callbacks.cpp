#include "tolcore/objects/module/sandbox_c_callbacks.hpp"

#include <utility>

#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// The callbacks kept for good, by their address: a dictionary made at the first one and never
// let go, as C may call them until the process ends.
PyObject* kept_callbacks = nullptr;

class Keeper {
public:
    explicit Keeper(py::object function_type) : function_type_(std::move(function_type)) {}

    // The callbacks of a namespace: its values, a class's own members, the items of a plain
    // list, tuple or dictionary (read without running the program's code).
    void keep_namespace(py::handle names) {
        if (!PyDict_Check(names.ptr())) return;
        for (auto [key, value] : py::reinterpret_borrow<py::dict>(names)) {
            if (keep(value)) continue;
            if (PyType_Check(value.ptr())) {
                if (py::object own = attribute_mapping(value))
                    for (py::handle member : own.attr("values")()) keep(member);
            } else if (PyList_CheckExact(value.ptr()) || PyTuple_CheckExact(value.ptr())) {
                for (py::handle item : value) keep(item);
            } else if (PyDict_CheckExact(value.ptr())) {
                for (py::handle item : value.attr("values")()) keep(item);
            }
        }
    }

private:
    // Keeps the value when it is a callback; whether it was one.
    bool keep(py::handle value) {
        if (!PyObject_TypeCheck(value.ptr(), reinterpret_cast<PyTypeObject*>(function_type_.ptr())))
            return false;
        if (!kept_callbacks) kept_callbacks = py::dict().release().ptr();
        py::int_ address(reinterpret_cast<Py_intptr_t>(value.ptr()));
        if (PyDict_SetItem(kept_callbacks, address.ptr(), value.ptr()) < 0)
            throw py::error_already_set();
        return true;
    }

    py::object function_type_;
};

}  // namespace

CCallbacksKept::CCallbacksKept(py::object run_namespace)
    : run_namespace_(std::move(run_namespace)) {}

CCallbacksKept::~CCallbacksKept() {
    py::error_scope in_flight;  // a failure of the run is still being raised
    try {
        // No callback exists while ctypes is not loaded.
        py::object ctypes = pyutil::loaded_module("_ctypes");
        if (!ctypes) return;
        py::object function_type = py::getattr(ctypes, "CFuncPtr", py::none());
        if (!PyType_Check(function_type.ptr())) return;
        Keeper(function_type).keep_namespace(run_namespace_);
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("keeping the C callbacks of a save's run");
    }
}

}  // namespace tolcore::objects
