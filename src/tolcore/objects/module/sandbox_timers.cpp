#include "tolcore/objects/module/sandbox_timers.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "tolcore/objects/module/sandbox_body_calls.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// What the scope answers with (one scope at a time: a reload pass runs its sandboxes one after
// the other, on one thread): the thread whose starts are held (0 otherwise), the run's
// namespace (borrowed from the scope, which holds it), the save's texts, their statements once a
// start asked for them, and the timers held.
struct Held {
    unsigned long thread = 0;
    PyObject* run_namespace = nullptr;
    py::object old_text, new_text;
    std::optional<ChangedStatements> statements;
    bool unreadable = false;  // reading the texts failed: every timer starts
    py::list timers;          // held
    py::list started;         // started by the module body, cancelled when the run fails
};
Held* held = nullptr;

// Whether the statement at `line` of the run's module body is one the save left as it was.
bool unchanged_statement(long line) {
    if (held->unreadable) return false;
    if (!held->statements) {
        try {
            held->statements.emplace(held->old_text, held->new_text);
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("reading a save's statements for the timers it starts");
            held->unreadable = true;
            return false;
        }
    }
    return !held->statements->added_or_changed_at(line);
}

py::object held_start(py::object self) {
    if (held && PyThread_get_thread_ident() == held->thread) {
        long line = module_body_line(held->run_namespace);
        if (line > 0 && unchanged_statement(line)) {
            held->timers.append(self);
            return py::none();
        }
        if (line > 0) held->started.append(self);
    }
    return pyutil::import_module("threading").attr("Thread").attr("start")(self);
}

// A name of the run that binds a timer it held binds the program's timer of that name, where the
// live module binds one.
void bind_program_timers(py::handle run_namespace, py::handle live_namespace,
                         py::handle timer_class, const py::list& timers) {
    if (!PyDict_Check(run_namespace.ptr()) || !PyDict_Check(live_namespace.ptr())) return;
    for (py::handle item : pyutil::items_of(run_namespace)) {
        py::tuple entry = py::reinterpret_borrow<py::tuple>(item);
        py::object value = entry[1];
        bool of_the_run = false;
        for (py::handle timer : timers) of_the_run = of_the_run || timer.is(value);
        if (!of_the_run) continue;
        py::object program = pyutil::dict_entry(live_namespace, entry[0]);
        if (!program ||
            !PyObject_TypeCheck(program.ptr(), reinterpret_cast<PyTypeObject*>(timer_class.ptr())))
            continue;
        pyutil::require(PyDict_SetItem(run_namespace.ptr(), entry[0].ptr(), program.ptr()));
    }
}

}  // namespace

TimersHeld::TimersHeld(py::object run_namespace, py::object live_namespace, py::object old_text,
                       py::object new_text)
    : unwinding_(std::uncaught_exceptions()) {
    py::object threading = pyutil::loaded_module("threading");
    if (!threading || held || !old_text || !new_text || old_text.is_none() || new_text.is_none())
        return;
    py::object cls = threading.attr("Timer");
    // A Timer class of its own `start` (none in the interpreter's module) is left as it is.
    if (!PyType_Check(cls.ptr()) || cls.attr("__dict__").contains("start")) return;
    cls.attr("start") = py::cpp_function(held_start, py::name("start"), py::is_method(cls));
    held = new Held();
    held->thread = PyThread_get_thread_ident();
    held->run_namespace = run_namespace.ptr();
    held->old_text = std::move(old_text);
    held->new_text = std::move(new_text);
    timer_class_ = std::move(cls);
    namespace_ = std::move(run_namespace);
    live_ = std::move(live_namespace);
}

TimersHeld::~TimersHeld() {
    if (!timer_class_) return;
    std::unique_ptr<Held> ending(std::exchange(held, nullptr));
    py::error_scope in_flight;  // a failure of the run is still being raised
    if (PyObject_DelAttrString(timer_class_.ptr(), "start") != 0)
        py::error_already_set().discard_as_unraisable("giving the timer class its own start back");
    if (std::uncaught_exceptions() != unwinding_) {
        // The save is not applied: what its statements started does not go off.
        for (py::handle timer : ending->started) {
            try {
                timer.attr("cancel")();
            } catch (py::error_already_set& e) {
                e.discard_as_unraisable("cancelling a timer of a save's failed run");
            }
        }
        return;
    }
    if (py::len(ending->timers) == 0) return;
    try {
        bind_program_timers(namespace_, live_, timer_class_, ending->timers);
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("binding the program's timers in a save's run");
    }
}

}  // namespace tolcore::objects
