#include "tolcore/debugger/backend.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::debugger::backend {

py::module_ module(const char* name) {
    return pyutil::import_module(name);
}

bool debugger_active() {
    py::dict modules = pyutil::import_module("sys").attr("modules");
    PyObject* pydevd = PyDict_GetItemString(modules.ptr(), "pydevd");
    if (!pydevd) return false;
    py::object hold = py::reinterpret_borrow<py::object>(pydevd);
    py::object get = py::getattr(hold, "get_global_debugger", py::none());
    return !get.is_none() && !get().is_none();
}

py::object global_debugger() {
    return module("pydevd").attr("get_global_debugger")();
}

py::object command_id(const char* name) {
    return module("_pydevd_bundle.pydevd_comm_constants").attr(name);
}

void process_command(py::handle py_db, const char* command, py::object seq, py::str text,
                     bool db_by_keyword) {
    py::object process =
        module("_pydevd_bundle.pydevd_process_net_command").attr("process_net_command");
    py::object id = command_id(command);
    if (db_by_keyword)
        process(py::arg("py_db") = py_db, py::arg("cmd_id") = id, py::arg("seq") = seq,
                py::arg("text") = text);
    else
        process(py_db, py::arg("cmd_id") = id, py::arg("seq") = seq, py::arg("text") = text);
}

bool breakpoints_by_id(py::handle py_db) {
    return pyutil::truth(py::getattr(py_db, "_set_breakpoints_with_id", py::bool_(false)));
}

}  // namespace tolcore::debugger::backend
