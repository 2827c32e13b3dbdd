#include "tolcore/objects/module/sandbox_transactions.hpp"

#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// Whether a loaded module binds `value` to one of its names: the connection is then the
// program's (the live module's own, or one the new text took from another module).
bool held_by_a_module(py::handle value) {
    py::dict modules = pyutil::import_module("sys").attr("modules");
    auto loaded = py::reinterpret_steal<py::list>(PyDict_Values(modules.ptr()));
    for (py::handle module : loaded) {
        if (!PyModule_Check(module.ptr())) continue;
        PyObject* names = PyModule_GetDict(module.ptr());
        PyObject *key, *held;
        Py_ssize_t at = 0;
        // No call into Python below: the borrowed items stay valid.
        while (PyDict_Next(names, &at, &key, &held))
            if (held == value.ptr()) return true;
    }
    return false;
}

}  // namespace

void end_run_transactions(py::handle run) noexcept {
    py::error_scope in_flight;  // a failure of the update is still being raised
    try {
        py::object sqlite = pyutil::loaded_module("sqlite3");
        if (!sqlite || !PyModule_Check(run.ptr())) return;
        py::object connection = sqlite.attr("Connection");
        auto values = py::reinterpret_steal<py::list>(PyDict_Values(PyModule_GetDict(run.ptr())));
        for (py::handle value : values) {
            if (!has_type(value, connection) || held_by_a_module(value)) continue;
            try {
                if (pyutil::truth(value.attr("in_transaction"))) value.attr("rollback")();
            } catch (py::error_already_set&) {
                // A connection that the run closed, or used from another thread: it holds no
                // lock that this thread could let go.
            }
        }
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("ending the transactions of a save's run");
    }
}

}  // namespace tolcore::objects
