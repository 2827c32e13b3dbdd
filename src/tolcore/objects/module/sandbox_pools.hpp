// Process pools while a save's new text runs: a top-level statement that makes a
// `multiprocessing.Pool` (`POOL = multiprocessing.Pool(4)`) runs again in the save's run, whose
// pool starts its worker processes and threads at once. The live module keeps the program's pool
// where the save left the statement as it was, and the run's would stay until the interpreter's
// cyclic collector let the run's namespace go: each save of the file left one more pool's
// processes running. For the scope, the pools that the run's module body makes on the thread
// that opened it are noted with the line that made them; as the run ends, a name of the run that
// binds one made by an unchanged statement binds the program's pool of that name again, and the
// run's pool is kept for ending (PoolsRepeated). Once the module's actions are applied, each such
// pool that the live module does not bind is terminated when the program runs on
// (end_repeated_pools); a run that fails terminates the pools it made. A pool that an added or
// changed statement makes is the saved text's, as in a fresh run. Nothing is done before the
// program has imported `multiprocessing.pool`, nor for a texts pair that was not given.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

// The pools that a run made again, for their end.
struct PoolsRepeated {
    py::list pools;
};

class PoolsOfRun {
public:
    // `old_text`, `new_text`: the texts of the save (either none: nothing is done);
    // `repeated`: receives the run's pools that unchanged statements made, as it ends.
    PoolsOfRun(py::object run_namespace, py::object live_namespace, py::object old_text,
               py::object new_text, PoolsRepeated& repeated);
    ~PoolsOfRun();
    PoolsOfRun(const PoolsOfRun&) = delete;
    PoolsOfRun& operator=(const PoolsOfRun&) = delete;

private:
    py::object pool_class_;  // `multiprocessing.pool.Pool`, while its `__init__` is the scope's
    py::object init_;        // its own `__init__`
    py::object namespace_, live_, old_text_, new_text_;
    PoolsRepeated& repeated_;
    int unwinding_;  // the exceptions in flight as the scope opened
};

// Terminates, once the program runs on, each repeated pool that `live_namespace` does not bind.
// Never raises.
void end_repeated_pools(py::handle live_namespace, const PoolsRepeated& repeated) noexcept;

}  // namespace tolcore::objects
