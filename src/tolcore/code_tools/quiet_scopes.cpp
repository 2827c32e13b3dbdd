#include "tolcore/code_tools/quiet_scopes.hpp"

namespace tolcore::code_tools {

namespace {

// Puts back the calling thread's trace function on every way out.
class TraceOff {
public:
    TraceOff() : sys_(py::module_::import("sys")), saved_(sys_.attr("gettrace")()) {
        sys_.attr("settrace")(py::none());
    }
    ~TraceOff() {
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        try {
            sys_.attr("settrace")(saved_);
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("restoring the trace function");
        }
        PyErr_Restore(type, value, tb);
    }
    TraceOff(const TraceOff&) = delete;
    TraceOff& operator=(const TraceOff&) = delete;

private:
    py::object sys_;
    py::object saved_;
};

}  // namespace

py::object with_scope(py::handle scope, const ScopeBody& body) {
    py::object type = py::type::of(scope);
    py::object exit = type.attr("__exit__");
    type.attr("__enter__")(scope);
    py::object result;
    try {
        try {
            result = body();
        } catch (py::builtin_exception& e) {
            e.set_error();
            throw py::error_already_set();
        }
    } catch (py::error_already_set& e) {
        py::object trace = e.trace() ? py::object(e.trace()) : py::object(py::none());
        py::object suppress = exit(scope, e.type(), e.value(), trace);
        if (suppress.cast<bool>()) return py::none();
        throw;
    } catch (...) {
        exit(scope, py::none(), py::none(), py::none());
        throw;
    }
    exit(scope, py::none(), py::none(), py::none());
    return result;
}

// MINIMAL FORM, to be connected to the runtime utilities: the standard-error filter is
// `utils.common.filtered_stderr` and the trace switch `utils.trace.no_trace`. Until they exist
// the filter lets standard error through unchanged and the trace switch is a plain
// sys.gettrace / sys.settrace pair. Connected, this body becomes
//     with_scope(filtered_stderr(), [&] {
//         return untraced ? with_scope(no_trace(), body) : body(); });
py::object run_quietly(bool untraced, const ScopeBody& body) {
    if (!untraced) return body();
    TraceOff off;
    return body();
}

}  // namespace tolcore::code_tools
