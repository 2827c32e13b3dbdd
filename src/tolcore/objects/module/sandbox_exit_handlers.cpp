#include "tolcore/objects/module/sandbox_exit_handlers.hpp"

#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

ExitHandlersKept::~ExitHandlersKept() {
    py::error_scope in_flight;  // a failure of the run is still being raised
    try {
        py::object atexit = pyutil::loaded_module("atexit");
        if (!atexit || !PyDict_Check(namespace_.ptr())) return;
        py::object unregister = atexit.attr("unregister");
        auto values = py::reinterpret_steal<py::list>(PyDict_Values(namespace_.ptr()));
        for (py::handle value : values)
            if (PyFunction_Check(value.ptr()) &&
                PyFunction_GET_GLOBALS(value.ptr()) == namespace_.ptr())
                unregister(value);
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("unregistering the exit handlers of a save's run");
    }
}

}  // namespace tolcore::objects
