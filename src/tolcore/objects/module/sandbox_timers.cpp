#include "tolcore/objects/module/sandbox_timers.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tolcore/objects/module/sandbox_body_calls.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// What the scope answers with (one scope at a time: a reload pass runs its sandboxes one after
// the other, on one thread): the timers that the run's module body made, with their lines, the
// save's texts, their statements once a start asked for them, and the timers held and started.
struct Held : MadeByBody {
    py::object old_text, new_text;
    std::optional<ChangedStatements> statements;
    bool unreadable = false;  // reading the texts failed: every timer starts
    py::list timers;          // held
    py::list started;         // started by the module body, cancelled when the run fails
};
Held* held = nullptr;

bool on_the_run_thread() {
    return held && PyThread_get_thread_ident() == held->thread;
}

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

py::object held_init(py::object self, py::args args, py::kwargs kwargs) {
    // Called after the scope (a caller that took it itself): the class has its own back.
    if (!held)
        return pyutil::import_module("threading")
            .attr("Timer")
            .attr("__init__")(self, *args, **kwargs);
    held->init_and_note(self, args, kwargs);
    return py::none();
}

bool one_of(const py::list& timers, py::handle value) {
    for (py::handle timer : timers)
        if (timer.is(value)) return true;
    return false;
}

py::object held_start(py::object self) {
    if (on_the_run_thread()) {
        long line = module_body_line(held->run_namespace);
        long made = held->line_of(self);
        if (line > 0 && unchanged_statement(line) && (made == 0 || unchanged_statement(made))) {
            held->timers.append(self);
            return py::none();
        }
        if (line > 0) held->started.append(self);
    }
    return pyutil::import_module("threading").attr("Thread").attr("start")(self);
}

// A timer held ends at once for the run that waits for it, as a cancelled one does.
py::object held_join(py::object self, py::object timeout) {
    if (held && one_of(held->timers, self)) return py::none();
    return pyutil::import_module("threading").attr("Thread").attr("join")(self, timeout);
}

// The program's timer that the live namespace binds under `name`, where it is one that still
// waits; null otherwise.
py::object waiting_timer(py::handle live_namespace, py::handle name, py::handle timer_class) {
    py::object program = pyutil::dict_entry(live_namespace, name);
    if (!program ||
        !PyObject_TypeCheck(program.ptr(), reinterpret_cast<PyTypeObject*>(timer_class.ptr())))
        return py::object();
    if (!pyutil::truth(program.attr("is_alive")()) ||
        pyutil::truth(program.attr("finished").attr("is_set")()))
        return py::object();
    return program;
}

// A name of the run that binds a timer it held binds the program's timer of that name, where the
// live module binds one; one that binds a timer it started is noted beside the program's timer
// of that name that still waits.
void settle_names(py::handle run_namespace, py::handle live_namespace, py::handle timer_class,
                  const Held& ending, TimersReplacing& replacing) {
    if (!PyDict_Check(run_namespace.ptr()) || !PyDict_Check(live_namespace.ptr())) return;
    for (py::handle item : pyutil::items_of(run_namespace)) {
        py::tuple entry = py::reinterpret_borrow<py::tuple>(item);
        py::object name = entry[0], value = entry[1];
        if (one_of(ending.timers, value)) {
            py::object program = pyutil::dict_entry(live_namespace, name);
            if (program && PyObject_TypeCheck(program.ptr(),
                                              reinterpret_cast<PyTypeObject*>(timer_class.ptr())))
                pyutil::require(PyDict_SetItem(run_namespace.ptr(), name.ptr(), program.ptr()));
        } else if (one_of(ending.started, value)) {
            if (py::object program = waiting_timer(live_namespace, name, timer_class))
                replacing.push_back(TimerReplacing{name, program, value});
        }
    }
}

}  // namespace

TimersHeld::TimersHeld(py::object run_namespace, py::object live_namespace, py::object old_text,
                       py::object new_text, TimersOfRun& of_run)
    : of_run_(of_run), unwinding_(std::uncaught_exceptions()) {
    py::object threading = pyutil::loaded_module("threading");
    if (!threading || held || !old_text || !new_text || old_text.is_none() || new_text.is_none())
        return;
    py::object cls = threading.attr("Timer");
    // A Timer class of its own `start` or `join`, or without its own `__init__` (none is the
    // interpreter's module), is left as it is.
    py::object own = cls.attr("__dict__");
    if (!PyType_Check(cls.ptr()) || own.contains("start") || own.contains("join") ||
        !own.contains("__init__"))
        return;
    init_ = own["__init__"];
    auto state = std::make_unique<Held>();
    state->thread = PyThread_get_thread_ident();
    state->run_namespace = run_namespace.ptr();
    state->init = init_;
    state->old_text = std::move(old_text);
    state->new_text = std::move(new_text);
    try {
        cls.attr("start") = py::cpp_function(held_start, py::name("start"), py::is_method(cls));
        cls.attr("join") = py::cpp_function(held_join, py::name("join"), py::is_method(cls),
                                            py::arg("timeout") = py::none());
        cls.attr("__init__") = py::cpp_function(held_init, py::name("init"), py::is_method(cls));
    } catch (...) {
        py::error_scope failing;
        for (const char* name : {"start", "join"})
            if (PyObject_DelAttrString(cls.ptr(), name) != 0) PyErr_Clear();
        throw;
    }
    held = state.release();
    timer_class_ = std::move(cls);
    namespace_ = std::move(run_namespace);
    live_ = std::move(live_namespace);
}

TimersHeld::~TimersHeld() {
    if (!timer_class_) return;
    std::unique_ptr<Held> ending(std::exchange(held, nullptr));
    py::error_scope in_flight;  // a failure of the run is still being raised
    if (PyObject_DelAttrString(timer_class_.ptr(), "start") != 0 ||
        PyObject_DelAttrString(timer_class_.ptr(), "join") != 0 ||
        PyObject_SetAttrString(timer_class_.ptr(), "__init__", init_.ptr()) != 0)
        py::error_already_set().discard_as_unraisable(
            "giving the timer class its own methods back");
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
    if (py::len(ending->timers) == 0 && py::len(ending->started) == 0) return;
    try {
        for (py::handle timer : ending->started) of_run_.started.append(timer);
        settle_names(namespace_, live_, timer_class_, *ending, of_run_.replacing);
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("binding the program's timers in a save's run");
    }
}

TimersSettled settle_run_timers(py::handle live_namespace, const TimersOfRun& of_run) noexcept {
    py::error_scope in_flight;
    TimersSettled settled;
    if (py::len(of_run.started) == 0) return settled;
    settled.started = of_run.started;
    for (const TimerReplacing& timer : of_run.replacing) {
        try {
            py::object bound = pyutil::dict_entry(live_namespace, timer.name);
            if (!bound) continue;
            if (bound.is(timer.run)) {
                py::object function = timer.program.attr("function");
                timer.program.attr("function") =
                    py::cpp_function([](const py::args&, const py::kwargs&) {});
                settled.silenced.emplace_back(timer.program, std::move(function));
            } else if (bound.is(timer.program)) {
                timer.run.attr("cancel")();
            }
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("settling a timer that a save made again");
        }
    }
    return settled;
}

void put_program_timers_back(TimersSettled settled) noexcept {
    py::error_scope in_flight;
    for (auto& [timer, function] : settled.silenced) {
        try {
            timer.attr("function") = function;
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("giving a program's timer its function back");
        }
    }
    for (py::handle timer : settled.started) {
        try {
            timer.attr("cancel")();
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("cancelling a timer of a save rolled back");
        }
    }
}

}  // namespace tolcore::objects
