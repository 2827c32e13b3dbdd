#include "tolcore/objects/module/sandbox_audit_hooks.hpp"

#include <utility>

#include "tolcore/compat.hpp"
#include "tolcore/objects/base/partials.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// The thread whose calls are answered while a scope holds (0 otherwise; one scope at a time: a
// reload pass runs its sandboxes one after the other, on one thread), and the interpreter's
// function, kept for good: a caller that took the replacement itself reaches it after the scope.
unsigned long answered_thread = 0;
PyObject* primitive = nullptr;
// The scope's run namespace and the run's hooks (borrowed from the scope, which holds them).
PyObject* namespace_of_the_scope = nullptr;
PyObject* asked_of_the_scope = nullptr;

// Whether `hook` is code of the run: a function whose globals are the run's namespace, or a
// method or partial of one.
bool of_the_run(py::handle hook) {
    auto function = py::reinterpret_borrow<py::object>(hook);
    if (PyMethod_Check(function.ptr()))
        function = py::reinterpret_borrow<py::object>(PyMethod_GET_FUNCTION(function.ptr()));
    if (is_partial(function)) function = function.attr("func");
    return PyFunction_Check(function.ptr()) &&
           PyFunction_GET_GLOBALS(function.ptr()) == namespace_of_the_scope;
}

bool held_already(py::handle hook) {
    for (py::handle held : compat::audit_hooks())
        if (held.is(hook)) return true;
    return false;
}

py::object kept_addaudithook(py::object hook) {
    auto original = py::reinterpret_borrow<py::object>(primitive);
    if (answered_thread == 0 || PyThread_get_thread_ident() != answered_thread)
        return original(hook);
    if (of_the_run(hook)) {
        pyutil::require(PyList_Append(asked_of_the_scope, hook.ptr()));
        return py::none();
    }
    if (held_already(hook)) return py::none();
    return original(hook);
}

}  // namespace

AuditHooksKept::AuditHooksKept(py::object run_namespace, std::vector<std::string>& named)
    : namespace_(std::move(run_namespace)), named_(named) {
    if (answered_thread != 0 || !PyDict_Check(namespace_.ptr())) return;
    py::module_ sys = pyutil::import_module("sys");
    py::object current = py::getattr(sys, "addaudithook", py::none());
    if (current.is_none()) return;
    if (!primitive) primitive = current.inc_ref().ptr();
    sys_ = std::move(sys);
    saved_ = std::move(current);
    answered_thread = PyThread_get_thread_ident();
    namespace_of_the_scope = namespace_.ptr();
    asked_of_the_scope = asked_.ptr();
    sys_.attr("addaudithook") =
        py::cpp_function(&kept_addaudithook, py::name("addaudithook"), py::arg("hook"));
}

AuditHooksKept::~AuditHooksKept() {
    if (!sys_) return;
    answered_thread = 0;
    namespace_of_the_scope = nullptr;
    asked_of_the_scope = nullptr;
    py::error_scope in_flight;  // a failure of the run is still being raised
    try {
        sys_.attr("addaudithook") = saved_;
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("restoring sys.addaudithook");
    }
    // The run's hooks by the names that bind them; those no name binds are not noted.
    try {
        auto names = py::reinterpret_borrow<py::dict>(namespace_);
        for (py::handle hook : asked_) {
            if (!PyFunction_Check(hook.ptr())) continue;
            for (auto item : names)
                if (item.second.is(hook) && PyUnicode_Check(item.first.ptr())) {
                    named_.push_back(py::str(item.first).cast<std::string>());
                    break;
                }
        }
    } catch (py::error_already_set& e) {
        named_.clear();
        e.discard_as_unraisable("noting the audit hooks of a save's run");
    }
}

py::list add_asked_audit_hooks(py::handle live_namespace, const std::vector<std::string>& named) {
    py::list added;
    if (named.empty() || !PyDict_Check(live_namespace.ptr())) return added;
    py::object add = pyutil::import_module("sys").attr("addaudithook");
    for (const std::string& name : named) {
        py::object hook = pyutil::dict_entry(live_namespace, py::str(name));
        if (!hook || !PyFunction_Check(hook.ptr()) || held_already(hook)) continue;
        add(hook);
        added.append(hook);
    }
    return added;
}

void remove_added_audit_hooks(py::handle added) noexcept {
    if (!added) return;
    py::error_scope in_flight;
    try {
        for (py::handle hook : added) compat::remove_audit_hook(hook);
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("taking out the audit hooks a save added");
    }
}

}  // namespace tolcore::objects
