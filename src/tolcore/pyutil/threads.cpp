#include "tolcore/pyutil/threads.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/recursion_room.hpp"

namespace tolcore::pyutil {

namespace {

// Takes off the trace and profile functions that threading's start gave the thread: those that
// the program set for its new threads (`threading.settrace(tracer)`, `threading.setprofile(...)`),
// which would otherwise see all of the engine's work on it (each save's reload) where python3
// runs nothing of its own.
void drop_program_tracers() {
    PyEval_SetTrace(nullptr, nullptr);
    PyEval_SetProfile(nullptr, nullptr);
}

// The thread object, whose target runs in the engine's room above the program's recursion limit.
py::object thread_in_room(py::handle target, const std::string& name, bool daemon) {
    py::dict options;
    options["target"] = target;
    if (!name.empty()) options["name"] = name;
    options["daemon"] = daemon;
    py::object thread = pyutil::import_module("threading").attr("Thread")(**options);
    keep_from_debugger(thread);
    return thread;
}

}  // namespace

py::object make_thread(py::handle target, const std::string& name, bool daemon) {
    py::object held = py::reinterpret_borrow<py::object>(target);
    // The thread's default name ends with its target's name, as threading names it: the
    // function that runs the target is given that name, and a target without one leaves the
    // default "Thread-N" alone.
    py::object target_name = py::getattr(target, "__name__", py::none());
    const bool named = PyUnicode_Check(target_name.ptr());
    const std::string run_name = named ? py::cast<std::string>(target_name) : "run";
    std::string thread_name = name;
    if (thread_name.empty() && !named)
        thread_name =
            py::cast<std::string>(pyutil::import_module("threading").attr("_newname")("Thread-%d"));
    py::cpp_function fn(
        [held] {
            drop_program_tracers();
            EngineRoom room;
            held();
        },
        py::name(run_name.c_str()));
    return thread_in_room(fn, thread_name, daemon);
}

void keep_from_debugger(py::handle thread) {
    py::setattr(thread, "pydev_do_not_trace", py::bool_(true));
}

bool is_kept_from_debugger(py::handle thread) {
    return truth(py::getattr(thread, "pydev_do_not_trace", py::bool_(false)));
}

py::object make_thread(std::function<void()> target, const std::string& name, bool daemon) {
    py::cpp_function fn(
        [target = std::move(target)] {
            drop_program_tracers();
            EngineRoom room;
            target();
        },
        py::name("run"));
    return thread_in_room(fn, name, daemon);
}

py::object start_thread(py::handle target, const std::string& name, bool daemon) {
    py::object thread = make_thread(target, name, daemon);
    thread.attr("start")();
    return thread;
}

py::object start_thread(std::function<void()> target, const std::string& name, bool daemon) {
    py::object thread = make_thread(std::move(target), name, daemon);
    thread.attr("start")();
    return thread;
}

namespace {

thread_local int unnumbered_depth = 0;

// threading's own `_newname` and the function put in its place, both held for good (the
// interpreter's end must not see them released late).
PyObject* numbering = nullptr;
PyObject* in_place = nullptr;

py::object new_name(py::args args, py::kwargs kwargs) {
    if (unnumbered_depth > 0) return py::str("tolvane-watchdog");
    return py::reinterpret_borrow<py::object>(numbering)(*args, **kwargs);
}

// Once: a program that puts its own in place later wraps this one or leaves it.
void put_in_place() {
    if (in_place) return;
    py::object threading = pyutil::import_module("threading");
    py::object current = threading.attr("_newname");
    py::cpp_function replacement(&new_name, py::name("_newname"));
    numbering = current.release().ptr();
    in_place = replacement.release().ptr();
    threading.attr("_newname") = py::handle(in_place);
}

}  // namespace

UnnumberedThreads::UnnumberedThreads() {
    put_in_place();
    ++unnumbered_depth;
}

UnnumberedThreads::~UnnumberedThreads() {
    --unnumbered_depth;
}

void give_way() {
    // A thread that has waited a switch interval has asked for the interpreter: letting it go
    // hands it over, and taking it back waits for that thread's turn.
    py::gil_scoped_release released;
}

LockHold::LockHold(py::object lock) : lock_(std::move(lock)) {
    lock_.attr("acquire")();
}

LockHold::~LockHold() {
    try {
        lock_.attr("release")();
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("releasing a lock");
    }
}

}  // namespace tolcore::pyutil
