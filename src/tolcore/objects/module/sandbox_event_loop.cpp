#include "tolcore/objects/module/sandbox_event_loop.hpp"

#include <unordered_set>
#include <utility>

#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// The signal handlers of the lent loop: its own `add_signal_handler` points the process's wakeup
// fd at the loop, which only the main thread may do, so `loop.add_signal_handler(SIGTERM, stop)`
// at a module's top level would fail every save; and a handler it kept would be taken from the
// process when the loop is closed. The lent loop sets none: it checks the signal as the loop's
// own method does first, and the program's loop keeps its wakeup fd and its handlers (a handler
// function that the save edits takes its new code in place, as any function).
void check_signal(py::handle signum) {
    pyutil::import_module("signal").attr("getsignal")(signum);
}

void answer_signal_handlers(py::handle loop) {
    loop.attr("add_signal_handler") = py::cpp_function(
        [](py::object signum, py::object, py::args) {
            check_signal(signum);
            return py::none();
        },
        py::name("add_signal_handler"), py::arg("sig"), py::arg("callback"));
    loop.attr("remove_signal_handler") = py::cpp_function(
        [](py::object signum) {
            check_signal(signum);
            return py::bool_(false);  // it has no handler to remove
        },
        py::name("remove_signal_handler"), py::arg("sig"));
}

// The loop lent to the reload's thread, made on first need and kept for the process. A save's
// text may close the loop it was lent (`loop.run_until_complete(load())` then `loop.close()`, as
// a fresh run closes the main thread's loop): the next save is lent a new one, as a fresh run
// would find one it can run.
py::object lent_loop(py::handle asyncio) {
    static PyObject* loop = nullptr;
    if (loop) {
        auto kept = py::reinterpret_borrow<py::object>(loop);
        if (!kept.attr("is_closed")().cast<bool>()) return kept;
        Py_CLEAR(loop);
    }
    auto made = asyncio.attr("new_event_loop")();
    answer_signal_handlers(made);
    loop = made.release().ptr();
    return py::reinterpret_borrow<py::object>(loop);
}

// The scope whose run's `set_event_loop_policy` is answered, with its thread (none otherwise;
// one scope at a time: a reload pass runs its sandboxes one after the other, on one thread).
EventLoopLent* answering_scope = nullptr;
unsigned long answered_thread = 0;

// asyncio's `set_event_loop_policy` (`setter`), which then gives the run's policy the lent loop
// on the answered thread while a scope answers.
py::object answered_setter(py::object setter) {
    return py::cpp_function(
        [setter](py::object policy) {
            py::object set = setter(policy);
            if (answering_scope && PyThread_get_thread_ident() == answered_thread)
                answering_scope->lend_to_policy_set();
            return set;
        },
        py::name("set_event_loop_policy"), py::arg("policy"));
}

// The modules whose first run began while a loop ran on the importing thread.
std::unordered_set<std::string>& imported_in_running_loop() {
    static auto* names = new std::unordered_set<std::string>;
    return *names;
}

// The loop running on this thread, or None.
py::object running_loop(py::handle asyncio) {
    return asyncio.attr("events").attr("_get_running_loop")();
}

}  // namespace

void EventLoopLent::keep_program_policy() {
    py::object asyncio = pyutil::import_module("asyncio");
    py::object now = asyncio.attr("get_event_loop_policy")();
    if (now.is(program_policy_) || !same_type_name(now, program_policy_)) return;
    asyncio.attr("set_event_loop_policy")(program_policy_);
}

void EventLoopLent::answer_policy_setter(py::handle asyncio) {
    if (answering_scope) return;
    py::object events = asyncio.attr("events");
    py::object setter = events.attr("set_event_loop_policy");
    py::object answered = answered_setter(setter);
    for (py::handle module : {asyncio, py::handle(events)}) {
        if (!py::getattr(module, "set_event_loop_policy", py::none()).is(setter)) continue;
        setters_.append(py::make_tuple(module, setter, answered));
        module.attr("set_event_loop_policy") = answered;
    }
    answering_scope = this;
    answered_thread = PyThread_get_thread_ident();
}

void EventLoopLent::restore_policy_setter() {
    answering_scope = nullptr;
    answered_thread = 0;
    for (py::handle entry : setters_) {
        py::object module = entry[py::int_(0)];
        py::object setter = entry[py::int_(1)];
        py::object answered = entry[py::int_(2)];
        // What the run put there itself stays, as in a fresh run.
        if (py::getattr(module, "set_event_loop_policy", py::none()).is(answered))
            module.attr("set_event_loop_policy") = setter;
        if (!PyDict_Check(namespace_.ptr())) continue;
        auto names = py::reinterpret_borrow<py::dict>(namespace_);
        py::list taken;
        for (auto item : names)
            if (item.second.is(answered)) taken.append(item.first);
        for (py::handle name : taken) names[name] = setter;
    }
}

void EventLoopLent::lend_to_policy_set() {
    py::object asyncio = pyutil::import_module("asyncio");
    py::object now = asyncio.attr("get_event_loop_policy")();
    if (now.is(program_policy_)) return;
    for (py::handle lent : policies_lent_)
        if (lent.is(now)) return;
    try {
        now.attr("get_event_loop")();
        return;  // the policy has a loop for this thread
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_RuntimeError)) throw;
    }
    now.attr("set_event_loop")(lent_loop(asyncio));
    policies_lent_.append(now);
}

void note_import_in_running_loop(const std::string& module_name) {
    py::object asyncio = pyutil::loaded_module("asyncio");
    if (asyncio && !running_loop(asyncio).is_none()) imported_in_running_loop().insert(module_name);
}

EventLoopLent::EventLoopLent(const std::string& module_name, py::object run_namespace)
    : namespace_(std::move(run_namespace)) {
    py::object asyncio = pyutil::loaded_module("asyncio");
    if (!asyncio) return;
    py::object policy = asyncio.attr("get_event_loop_policy")();
    program_policy_ = policy;
    try {
        policy.attr("get_event_loop")();
        answer_policy_setter(asyncio);
        return;  // the thread has a loop of its own
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_RuntimeError)) throw;
    }
    py::object loop = lent_loop(asyncio);
    policy.attr("set_event_loop")(loop);
    policy_ = std::move(policy);
    if (imported_in_running_loop().count(module_name) && running_loop(asyncio).is_none()) {
        asyncio.attr("events").attr("_set_running_loop")(loop);
        running_ = std::move(loop);
    }
    answer_policy_setter(asyncio);
}

EventLoopLent::~EventLoopLent() {
    if (!program_policy_) return;
    py::error_scope in_flight;  // a failure of the run is still being raised
    try {
        if (answering_scope == this) restore_policy_setter();
        for (py::handle lent : policies_lent_) lent.attr("set_event_loop")(py::none());
        keep_program_policy();
        if (!policy_) return;
        if (running_) {
            py::object asyncio = pyutil::import_module("asyncio");
            asyncio.attr("events").attr("_set_running_loop")(py::none());
            for (py::handle task : asyncio.attr("all_tasks")(running_)) {
                task.attr("cancel")();
                task.attr("get_coro")().attr("close")();
            }
        }
        policy_.attr("set_event_loop")(py::none());
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("taking back the reload thread's event loop");
    }
}

}  // namespace tolcore::objects
