#include "tolcore/utils/log_methods.hpp"

#include "tolcore/pyutil/fastcall.hpp"
#include "tolcore/utils/log_record.hpp"

namespace tolcore::utils {

namespace {

// debug(msg, context=None) and info(...); warning, error and critical also take exc_info=False.
template <Severity severity>
PyObject* level_method(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    constexpr bool with_exc = severity >= Severity::warning;
    PyObject* a[4] = {};
    // Argument errors name the method ("debug()"), not the level.
    const char* name = severity_method(severity);
    bool bound = with_exc ? pyutil::bind_arguments(name, args, nargs, kwnames,
                                                   {"self", "msg", "context", "exc_info"}, 2, a)
                          : pyutil::bind_arguments(name, args, nargs, kwnames,
                                                   {"self", "msg", "context"}, 2, a);
    if (!bound) return nullptr;
    return pyutil::fast_call([&] {
        log_record(a[0], log_level_of(severity), a[1], a[2] ? a[2] : Py_None,
                   with_exc && a[3] && pyutil::truth(a[3]), python_call_site());
        Py_RETURN_NONE;
    });
}

// log(level, msg, context=None, exc_info=False)
PyObject* log_method(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[5] = {};
    if (!pyutil::bind_arguments("log", args, nargs, kwnames,
                                {"self", "level", "msg", "context", "exc_info"}, 3, a))
        return nullptr;
    return pyutil::fast_call([&] {
        log_record(a[0], a[1], a[2], a[3] ? a[3] : Py_None, a[4] && pyutil::truth(a[4]),
                   python_call_site());
        Py_RETURN_NONE;
    });
}

}  // namespace

void add_log_methods(pyutil::ClassBuilder& b, py::handle m) {
    auto add = [&](Severity severity, pyutil::FastMethodImpl impl, const char* doc) {
        const char* name = severity_method(severity);
        b.attr(name, pyutil::fast_method(m, name, impl, doc));
    };
    add(Severity::debug, &level_method<Severity::debug>, "Logs at DEBUG.");
    add(Severity::info, &level_method<Severity::info>, "Logs at INFO.");
    add(Severity::warning, &level_method<Severity::warning>,
        "Logs at WARNING, with the traceback on request.");
    add(Severity::error, &level_method<Severity::error>,
        "Logs at ERROR, with the traceback on request.");
    add(Severity::critical, &level_method<Severity::critical>,
        "Logs at CRITICAL, with the traceback on request.");
    b.attr("log", pyutil::fast_method(m, "log", &log_method,
                                      "Builds and hands on one record unless below the level."));
}

}  // namespace tolcore::utils
