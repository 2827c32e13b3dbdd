#include "tolcore/utils/signals.hpp"

#include <atomic>
#include <unordered_set>

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/utils/common.hpp"
#include "tolcore/utils/platform.hpp"
#include "tolcore/utils/process_exit.hpp"

namespace tolcore::utils {

namespace {

py::object dispatcher() {
    return common_module().attr("SignalDispatcher");
}

// Set once SIGINT went back to the interpreter's handler for the program's run.
std::atomic<bool> sigint_handed_over{false};

// The signals whose registered handlers run now. The interpreter runs signal handlers on the
// main thread only, between two bytecodes, so a handler's own work may meet its signal again:
// the logger's flush writes to a standard error whose reader went away, the write raises
// SIGPIPE, and its dispatch would flush (and raise SIGPIPE) again, deeper at each turn, until
// the program's main thread fails with RecursionError. A signal that comes while its handlers
// run has them run already: only what the process did with it before runs.
std::unordered_set<long> dispatching;

class Dispatching {
public:
    explicit Dispatching(long signum)
        : signum_(signum), first_(dispatching.insert(signum).second) {}
    ~Dispatching() {
        if (first_) dispatching.erase(signum_);
    }
    Dispatching(const Dispatching&) = delete;
    Dispatching& operator=(const Dispatching&) = delete;
    // Whether the signal's handlers were running already when it came.
    bool nested() const { return !first_; }

private:
    long signum_;
    bool first_;
};

// signal.signal(signum, handler), false off the main thread (where it raises ValueError). The
// dispatcher speaks to `_signal`, the interpreter's own module: `signal` wraps it in
// enumerations, whose library a plain start does not load.
bool set_on_main_thread(py::handle signum, py::handle handler) {
    try {
        pyutil::import_module("_signal").attr("signal")(signum, handler);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return false;
    }
    return true;
}

py::object install(py::object /*cls*/) {
    py::object d = dispatcher();
    auto signal = pyutil::import_module("_signal");
    py::object handler = d.attr("dispatch");
    py::dict previous = d.attr("_previous_handlers");
    for (auto signum : handled_signal_numbers()) {
        if (keeps_default_action(signum)) continue;
        py::object current = signal.attr("getsignal")(signum);
        // A SIGINT that the process was started with ignored (a background job of a script, a
        // worker whose parent keeps Ctrl-C to itself) stays ignored, as the interpreter leaves
        // it: Ctrl-C ends nothing then.
        if (signum.equal(signal.attr("SIGINT")) && current.equal(signal.attr("SIG_IGN"))) continue;
        // A second install must not remember the dispatcher as its own predecessor.
        if (!current.equal(handler)) previous[signum] = current;
        signal.attr("signal")(signum, handler);
    }
    return py::none();
}

// What the process did with the signal before the dispatcher took it over.
void run_previous(py::object d, py::object signum, py::object frame) {
    py::dict previous = d.attr("_previous_handlers");
    if (!previous.contains(signum)) return;
    py::object before = previous[signum];
    auto signal = pyutil::import_module("_signal");
    if (before.equal(signal.attr("SIG_DFL"))) {
        signal.attr("signal")(signum, signal.attr("SIG_DFL"));
        signal.attr("raise_signal")(signum);
        // Still alive: the default reaction was not fatal; keep dispatching.
        signal.attr("signal")(signum, d.attr("dispatch"));
    } else if (!before.is_none() && !before.equal(signal.attr("SIG_IGN")) &&
               PyCallable_Check(before.ptr())) {
        before(signum, frame);
    }
}

py::object dispatch(py::object /*cls*/, py::object signum, py::object frame) {
    py::object d = dispatcher();
    Dispatching running(py::cast<long>(signum));
    py::list wanted;
    for (auto handler : running.nested() ? py::list() : py::list(d.attr("handlers"))) {
        if (pyutil::require(PySequence_Contains(handler.attr("signals").ptr(), signum.ptr())))
            wanted.append(handler);
    }
    py::dict sort_args;
    sort_args["key"] = pyutil::import_module("operator").attr("attrgetter")("priority");
    sort_args["reverse"] = true;
    py::object ordered = pyutil::import_module("builtins").attr("sorted")(wanted, **sort_args);
    for (auto handler : ordered) handler.attr("callback")(signum, frame);
    // A Ctrl-C while the process ends has done all it does once the callbacks ran: the handler
    // SIGINT was taken from (the interpreter's, which raises KeyboardInterrupt) would cut the
    // exit handler short.
    if (exit_under_way() && signum.equal(pyutil::import_module("_signal").attr("SIGINT")))
        return py::none();
    run_previous(d, signum, frame);
    return py::none();
}

}  // namespace

bool keeps_default_action(py::handle signum) {
    auto signal = pyutil::import_module("_signal");
    for (const char* name : {"SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE"})
        if (py::hasattr(signal, name) && py::object(signal.attr(name)).equal(signum)) return true;
    return false;
}

py::object make_signal_handler_class(py::module_& m) {
    auto builtins = pyutil::import_module("builtins");
    return pyutil::ClassBuilder(m, "SignalHandler")
        .doc("A callback for some signals, run before the handlers of lower priority.")
        .field("callback", py::str("Callable"))
        .field("signals", builtins.attr("list"))
        .field("priority", builtins.attr("int"))
        .build_record();
}

void add_signal_dispatcher(py::module_& m) {
    pyutil::ClassBuilder(m, "SignalDispatcher")
        .doc("Runs every registered handler of a signal, highest priority first.")
        .attr("handlers", py::list())
        .attr("_previous_handlers", py::dict())
        .def_classmethod(
            "register",
            [](py::object, py::object handler) {
                dispatcher().attr("handlers").attr("append")(handler);
                return py::none();
            },
            py::arg("handler"))
        .def_classmethod("install", &install)
        .def_classmethod("dispatch", &dispatch, py::arg("signum"), py::arg("frame"))
        .build_into_module();
}

void hand_sigint_to_interpreter() {
    py::object d = dispatcher();
    auto signal = pyutil::import_module("_signal");
    py::object signum = signal.attr("SIGINT");
    py::object interpreter_handler = signal.attr("default_int_handler");
    py::dict previous = d.attr("_previous_handlers");
    if (!previous.contains(signum) || !py::object(previous[signum]).is(interpreter_handler)) return;
    if (!signal.attr("getsignal")(signum).equal(d.attr("dispatch"))) return;
    if (set_on_main_thread(signum, interpreter_handler)) sigint_handed_over.store(true);
}

void take_sigint_back() {
    if (!sigint_handed_over.load()) return;
    auto signal = pyutil::import_module("_signal");
    py::object signum = signal.attr("SIGINT");
    // A Ctrl-C that comes meanwhile still meets the interpreter's handler: its KeyboardInterrupt
    // would leave the exit halfway (the interpreter's own finalisation then runs beside the
    // engine's threads); it is dropped, and SIGINT taken again.
    for (;;) {
        try {
            if (!signal.attr("getsignal")(signum).is(signal.attr("default_int_handler"))) return;
            set_on_main_thread(signum, dispatcher().attr("dispatch"));
            return;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_KeyboardInterrupt)) throw;
        }
    }
}

void register_signal_handler(py::object callback, py::object signals, int priority) {
    py::object handler = common_module().attr("SignalHandler")(py::arg("callback") = callback,
                                                               py::arg("signals") = signals,
                                                               py::arg("priority") = priority);
    dispatcher().attr("register")(handler);
}

}  // namespace tolcore::utils
