#include "tolcore/objects/module/sandbox_exit_handlers.hpp"

#include <unordered_set>
#include <utility>

#include "tolcore/objects/base/partials.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// Equals no handler; notes each one that it is compared with.
struct HandlerProbe {
    py::list seen;
};

// Registered once per process: pybind11 refuses a second registration of one C++ type, and the
// package initialisation may run again after a failure.
void probe_type() {
    if (py::detail::get_type_info(typeid(HandlerProbe))) return;
    py::class_<HandlerProbe>(py::handle(), "exit_handler_probe", py::module_local())
        .def("__eq__", [](HandlerProbe& probe, py::object handler) {
            probe.seen.append(handler);
            return false;
        });
}

// The handlers registered with `atexit`, in their order; none while atexit is not loaded.
py::list registered_handlers(py::handle atexit) {
    if (!atexit) return py::list();
    probe_type();
    py::object probe = py::cast(HandlerProbe());
    atexit.attr("unregister")(probe);
    return probe.cast<HandlerProbe&>().seen;
}

bool registered_in(py::handle handler, py::handle handlers) {
    for (py::handle other : handlers)
        if (other.is(handler) || py::reinterpret_borrow<py::object>(other).equal(handler))
            return true;
    return false;
}

// Whether the run made `handler`: see the header.
bool of_the_run(py::handle handler, py::handle ns, const std::unordered_set<PyObject*>& bound) {
    PyObject* h = handler.ptr();
    if (PyFunction_Check(h)) return PyFunction_GET_GLOBALS(h) == ns.ptr();
    if (PyMethod_Check(h))
        return bound.count(PyMethod_GET_SELF(h)) || of_the_run(PyMethod_GET_FUNCTION(h), ns, bound);
    if (PyCFunction_Check(h)) {
        PyObject* self = PyCFunction_GET_SELF(h);
        return self && !PyModule_Check(self) && bound.count(self);
    }
    if (is_partial(handler)) return of_the_run(handler.attr("func"), ns, bound);
    return false;
}

}  // namespace

ExitHandlersKept::ExitHandlersKept(py::object run_namespace,
                                   std::vector<std::string>& registered_names)
    : namespace_(std::move(run_namespace)), names_(registered_names) {
    try {
        before_ = registered_handlers(pyutil::loaded_module("atexit"));
        noted_ = true;
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("reading the exit handlers before a save's run");
    }
}

ExitHandlersKept::~ExitHandlersKept() {
    py::error_scope in_flight;  // a failure of the run is still being raised
    try {
        py::object atexit = pyutil::loaded_module("atexit");
        if (!noted_ || !atexit || !PyDict_Check(namespace_.ptr())) return;
        py::list after = registered_handlers(atexit);
        std::unordered_set<PyObject*> bound;
        {
            PyObject *key, *value;
            Py_ssize_t at = 0;
            // No call into Python here: the borrowed items stay valid.
            while (PyDict_Next(namespace_.ptr(), &at, &key, &value)) bound.insert(value);
        }
        py::object unregister = atexit.attr("unregister");
        for (py::handle handler : after) {
            if (registered_in(handler, before_) || !of_the_run(handler, namespace_, bound))
                continue;
            unregister(handler);
            if (!PyFunction_Check(handler.ptr())) continue;
            auto names = py::reinterpret_borrow<py::dict>(namespace_);
            for (auto item : names)
                if (item.second.is(handler) && PyUnicode_Check(item.first.ptr()))
                    names_.push_back(py::str(item.first).cast<std::string>());
        }
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("unregistering the exit handlers of a save's run");
    }
}

py::list register_added_exit_handlers(py::handle live_namespace,
                                      const std::vector<std::string>& names) {
    py::list added;
    if (names.empty() || !PyDict_Check(live_namespace.ptr())) return added;
    py::object atexit = pyutil::loaded_module("atexit");
    if (!atexit) return added;
    py::list registered = registered_handlers(atexit);
    auto live = py::reinterpret_borrow<py::dict>(live_namespace);
    for (const std::string& name : names) {
        py::object function = live.attr("get")(name);
        if (!PyFunction_Check(function.ptr()) || registered_in(function, registered) ||
            registered_in(function, added))
            continue;
        atexit.attr("register")(function);
        added.append(function);
    }
    return added;
}

void unregister_exit_handlers(py::handle handlers) noexcept {
    if (!handlers) return;
    py::error_scope in_flight;
    try {
        py::object atexit = pyutil::loaded_module("atexit");
        if (!atexit) return;
        for (py::handle handler : handlers) atexit.attr("unregister")(handler);
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("unregistering the exit handlers a save added");
    }
}

}  // namespace tolcore::objects
