// An event loop for the reload's thread while a save's new text runs there: asyncio answers the
// current loop only on the main thread when none is set, so a module whose top level asks for it
// (`loop = asyncio.get_event_loop()`) would fail every save on the reload's thread. For the
// scope, a thread without a loop is given one, kept from save to save (made anew once a save's
// text has closed it) and run by nothing but that text; the live module keeps its own loop (the
// statement keeps its value while unchanged) and the signal handlers that loop has: the lent loop
// sets none (`loop.add_signal_handler(...)` there checks its signal and does nothing else).
// Nothing is done before the program has imported asyncio.
//
// A top level that sets the event loop policy (`asyncio.set_event_loop_policy(MyPolicy())`)
// sets it again in the run: a new policy, which knows none of the loops set in the program's,
// so the main thread's `asyncio.get_event_loop()` would make a loop of its own from then on, and
// what the program scheduled on its loop would never run. The scope puts the program's policy
// back when the run put one of the same class (by module and qualified name) in its place: the
// live class, updated in place, gives it the saved methods. One of another class (the statement
// edited to another policy) stays, as a fresh run sets it.
//
// Such a top level may then ask for the loop (`loop = asyncio.get_event_loop()`): the run's new
// policy has no loop for the reload's thread, where asyncio makes none. For the scope, the run's
// `asyncio.set_event_loop_policy` is answered (the function of `asyncio` and `asyncio.events`, put
// back as the scope ends, and in the run's namespace where a name took it there, as
// `from asyncio import set_event_loop_policy` does; other threads' calls, and a call after the
// scope through a name kept elsewhere, are asyncio's own): the policy is set, then given the lent
// loop for the reload's thread where it has none there. As the scope ends, each policy given it
// lets it go for that thread, so a policy that stays knows none of the engine's loops, and the
// program's threads find in it what they would find in a fresh run's.
//
// A module that the program imported while a loop ran on the importing thread (a module that a
// coroutine imports) may ask for the running loop at its top level (`asyncio.create_task(beat())`,
// `asyncio.get_running_loop()`), as a fresh run of it inside that loop finds one: for its saves'
// runs the lent loop is also the thread's running loop. Nothing runs it: the tasks that the run
// made on it are cancelled and their coroutines closed as the scope ends, so none of their code
// runs, and the live module keeps the program's task while its statement is unchanged.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace tolcore::objects {

namespace py = pybind11;

// Notes, as a module's first run begins, whether a loop runs on the thread that imports it.
void note_import_in_running_loop(const std::string& module_name);

class EventLoopLent {
public:
    // `module_name`: the module whose save's text runs in the scope, in `run_namespace`.
    EventLoopLent(const std::string& module_name, py::object run_namespace);
    ~EventLoopLent();
    EventLoopLent(const EventLoopLent&) = delete;
    EventLoopLent& operator=(const EventLoopLent&) = delete;

    // Gives the policy that the run has just set the lent loop for this thread, when it has none.
    void lend_to_policy_set();

private:
    // Puts the program's policy back when the run set another of the same class in its place.
    void keep_program_policy();
    // Answers the run's `set_event_loop_policy` for the scope.
    void answer_policy_setter(py::handle asyncio);

    // Puts asyncio's setter back where the scope answered it.
    void restore_policy_setter();

    py::object namespace_;       // the run's module namespace
    py::object program_policy_;  // the policy in force as the scope began
    py::object policy_;          // the policy the loop was set with, when it was
    py::object running_;         // the loop lent as the running one, when it was
    py::list policies_lent_;     // the run's policies that were given the lent loop
    py::list setters_;           // (module, asyncio's setter) pairs whose setter is answered
};

}  // namespace tolcore::objects
