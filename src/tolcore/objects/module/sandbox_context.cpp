#include "tolcore/objects/module/sandbox_context.hpp"

#include "tolcore/compat.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

#include <exception>
#include <utility>

namespace tolcore::objects {

namespace {

// The settings of a decimal context, beside its traps and flags.
constexpr const char* decimal_settings[] = {"prec", "rounding", "Emin",
                                            "Emax", "capitals", "clamp"};

// The decimal context that `context` holds, or None: the value of the decimal module's
// variable, found by its name among the context's variables.
py::object decimal_context_in(py::handle context) {
    py::object decimal = pyutil::loaded_module("decimal");
    if (!decimal || !context) return py::none();
    py::object context_type = decimal.attr("Context");
    for (py::handle var : context) {
        if (!py::str(py::getattr(var, "name", py::none())).equal(py::str("decimal_context")))
            continue;
        py::object value = context[var];
        return py::isinstance(value, context_type) ? value : py::object(py::none());
    }
    return py::none();
}

// The main thread's context, or null: none yet, or this is the main thread.
py::object main_thread_context() {
    py::object main = pyutil::import_module("threading").attr("main_thread")();
    py::object ident = main.attr("ident");
    if (ident.is_none()) return py::object();
    unsigned long main_id = py::cast<unsigned long>(ident);
    if (main_id == PyThread_get_thread_ident()) return py::object();
    return py::reinterpret_steal<py::object>(compat::thread_context(main_id));
}

// Gives the main thread's decimal context the settings of the one that the run left in its copy,
// where that is another context object.
void settle_decimal_context(py::handle main_context, py::handle copy) {
    py::object of_run = decimal_context_in(copy);
    py::object of_main = decimal_context_in(main_context);
    if (of_run.is_none() || of_main.is_none() || of_run.is(of_main)) return;
    for (const char* setting : decimal_settings)
        py::setattr(of_main, setting, of_run.attr(setting));
    py::setattr(of_main, "traps", of_run.attr("traps").attr("copy")());
    py::setattr(of_main, "flags", of_run.attr("flags").attr("copy")());
}

// Whether `var` is the decimal module's variable, whose context is settled by its settings.
bool decimal_variable(py::handle var) {
    return py::str(py::getattr(var, "name", py::none())).equal(py::str("decimal_context"));
}

// The values of `copy` under variables that `main_context` does not hold and `program_namespace`
// does not bind.
void note_values_of_run(py::handle main_context, py::handle copy, py::handle program_namespace,
                        ContextValuesOfRun& values) {
    for (py::handle var : copy)
        if (!decimal_variable(var) && !main_context.contains(var) &&
            !pyutil::binds(program_namespace, var))
            values.append(py::make_tuple(var, copy[var]));
}

}  // namespace

MainThreadContext::MainThreadContext(ContextValuesOfRun& values, py::object program_namespace)
    : values_(values), program_namespace_(std::move(program_namespace)) {
    values_ = py::list();
    py::object main_context = main_thread_context();
    if (!main_context) return;
    py::object copy = pyutil::require_new(PyContext_Copy(main_context.ptr()));
    pyutil::require(PyContext_Enter(copy.ptr()));
    main_ = main_context;
    entered_ = copy;
    unwinding_ = std::uncaught_exceptions();
}

MainThreadContext::~MainThreadContext() {
    if (!entered_) return;
    py::error_scope in_flight;  // a failure of the run is still being raised
    if (std::uncaught_exceptions() == unwinding_) {
        try {
            settle_decimal_context(main_, entered_);
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("giving the main thread the decimal context of a save");
        }
        try {
            note_values_of_run(main_, entered_, program_namespace_, values_);
        } catch (py::error_already_set& e) {
            values_ = py::list();
            e.discard_as_unraisable("noting the context variables of a save's run");
        }
    }
    if (PyContext_Exit(entered_.ptr()) < 0)
        py::error_already_set().discard_as_unraisable("leaving the main thread's context");
}

void give_main_thread_values(const ContextValuesOfRun& values, py::handle live_namespace) {
    if (!values || py::len(values) == 0 || !PyDict_Check(live_namespace.ptr())) return;
    py::object main_context = main_thread_context();
    if (!main_context) return;
    py::list given;
    for (py::handle pair : values) {
        py::handle var = pair.cast<py::tuple>()[0];
        if (pyutil::binds(live_namespace, var) && !main_context.contains(var)) given.append(pair);
    }
    if (py::len(given) == 0) return;
    auto main_id = py::cast<unsigned long>(
        pyutil::import_module("threading").attr("main_thread")().attr("ident"));
    if (compat::set_in_thread_context(main_context.ptr(), main_id, given.ptr()) < 0)
        throw py::error_already_set();
}

py::object main_thread_decimal_settings() {
    py::object context = decimal_context_in(main_thread_context());
    if (context.is_none()) return context;
    py::list settings;
    for (const char* name : decimal_settings) settings.append(context.attr(name));
    settings.append(context.attr("traps").attr("copy")());
    return py::tuple(settings);
}

void set_main_thread_decimal_settings(py::handle settings) {
    py::object context = decimal_context_in(main_thread_context());
    if (context.is_none() || settings.is_none()) return;
    auto values = py::reinterpret_borrow<py::tuple>(settings);
    std::size_t i = 0;
    for (const char* name : decimal_settings) py::setattr(context, name, values[i++]);
    py::setattr(context, "traps", values[i]);
}

}  // namespace tolcore::objects
