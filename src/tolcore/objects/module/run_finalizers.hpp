// Finalizers (`weakref.finalize`) that a save's new text made at a module's top level. The
// registry of the finalize class keeps each one alive, with its object, function and arguments,
// until it runs: a statement that the save runs anew (`F = weakref.finalize(POOL, close, "pool")`,
// with `close` edited) registers one more finalizer for the same object, so that the object's
// end, or the program's exit, would call the function once more per such save. A fresh run
// registers it once.
//
// The sweep of the run's references (sandbox_references.hpp) gives the run's finalizers the live
// object, function and arguments. Once the module's actions are applied, each of them that
// stands for one the program held (for the same object and function, the program's first ones
// of that pair in their order standing for the run's) settles with it:
// - where the live module binds the run's finalizer (the save's statement bound it), the run's
//   takes the program's place: the program's is taken out of the registry, the run's takes its
//   order at the exit;
// - otherwise the run's is a repeat and is taken out, and the program's takes its arguments (a
//   statement whose arguments the save edited).
// The update's rollback puts the program's back and takes the run's out. A run that failed or
// was refused has its finalizers taken out, so none of them runs. Nothing is done before the
// program has imported weakref.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace tolcore::objects {

namespace py = pybind11;

// The registry of the finalize class (finalizer -> its record), or null when weakref is not
// loaded.
py::object finalizer_registry();

// What settling one of the run's finalizers changed: the program's finalizer with its record
// and the arguments it held, and the run's one.
struct SettledFinalizer {
    py::object program, program_info, program_args, program_kwargs, run;
};

// Settles each of `run_finalizers` with the program's finalizer it stands for (see above);
// returns what changed. `live_namespace`: the saved module's namespace.
std::vector<SettledFinalizer> settle_run_finalizers(py::handle live_namespace,
                                                    py::handle run_finalizers);

// Undoes what settle_run_finalizers returned. Never raises.
void put_program_finalizers_back(const std::vector<SettledFinalizer>& settled) noexcept;

// Takes the finalizers of a run that failed or was refused out of the registry. Never raises.
void take_out_run_finalizers(py::handle run_finalizers) noexcept;

}  // namespace tolcore::objects
