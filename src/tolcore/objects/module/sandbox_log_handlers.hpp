// The program's logging handlers while a save's new text runs: `log.addHandler(...)` at a
// module's top level (also inside `logging.basicConfig(handlers=...)` on a logger of its own)
// would add one more handler to the program's logger at each save, so that every record is
// written once more per save. A fresh run adds it once.
//
// The scope notes the handlers of every logger that exists as the run begins (the root logger
// among them). As it ends, a handler that the run added to one of them is a repeat when the
// logger held, as the run began, a handler of the same class (by module and qualified name: a
// class of the module is made anew by the run) writing to the same place (the same file name,
// or the same stream object), that it still holds, and that no other of the run's handlers
// repeats: the run's handler is taken out, and the program's keeps its place, its state and its
// records. A handler of another class or place stays, as a fresh run adds it. So is a filter that
// the run added to such a logger and that repeats one it held (of the same class, or the
// function of the same qualified name), and it is taken out too. Nothing is done
// before the program has imported logging.
//
// Once the module's actions are applied (put_rebound_handlers_in_place), a repeat that the live
// module binds then and whose handler it no longer binds (`handler = StreamHandler()` with its
// `handler.setFormatter(...)` line edited, so the module takes the run's handler) takes the
// program's handler's place in its logger: the logger writes through the handler that the
// module holds, as after a restart. The rollback of the update puts the program's back.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace tolcore::objects {

namespace py = pybind11;

// A handler that the run added to a logger, taken out as a repeat of one the logger held.
struct RepeatedHandler {
    py::object logger, kept, repeat;
};

class HandlersKept {
public:
    // `repeats`: receives the run's handlers that it took out.
    explicit HandlersKept(std::vector<RepeatedHandler>& repeats);
    ~HandlersKept();
    HandlersKept(const HandlersKept&) = delete;
    HandlersKept& operator=(const HandlersKept&) = delete;

private:
    struct Noted {
        py::object logger;
        py::list handlers, filters;  // copies of its lists as the run began
    };
    std::vector<Noted> noted_;
    std::vector<RepeatedHandler>& repeats_;
};

// Puts in its logger, in the place of the program's handler, each repeat that the live module
// binds where it no longer binds the program's (see above); returns the swaps made.
std::vector<RepeatedHandler> put_rebound_handlers_in_place(
    py::handle live_namespace, const std::vector<RepeatedHandler>& repeats);

// Undoes the swaps that put_rebound_handlers_in_place returned. Never raises.
void put_program_handlers_back(const std::vector<RepeatedHandler>& swaps) noexcept;

}  // namespace tolcore::objects
