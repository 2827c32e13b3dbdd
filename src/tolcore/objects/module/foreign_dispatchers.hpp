// The registries of other modules' single-dispatch functions that a module's top level fills:
// `@show.register` over `from fmt import show` (or `@fmt.show.register`), as a rule on a
// `def _`. A save's run of the module registers its implementations there once more, in the
// live registry, and the sweep (sandbox_references.hpp) makes them the live module's; what the
// run did not register again stays as the earlier runs left it. An implementation whose type
// the save changed (`def _(x: float)` saved as `def _(x: bytes)`) or whose definition it took
// out would still answer for the old type, with the code of the `_` that now binds the name,
// where a fresh run's registry lacks that type. A run that failed or was refused would leave
// its own implementations registered, so the refused code would answer.
//
// Each registry that the live module's names reach (a dispatcher of another module that it
// binds, or one that a module it binds holds) is read before the run. Once the update's actions
// have applied, an entry that the run left as it was goes when its implementation is a
// definition of the module's top level or of a class body (not one that a function made:
// `<locals>`) and the module binds it nowhere any more, or binds it where the run's value of the
// same place is one that the run registered (the `_` that the save registers for another type):
// a fresh run's registry holds what the text registers. An implementation that the program
// registered itself under a name of the module (`show.register(complex, nums.fmt_c)`) stays. A
// rollback of the update, also of a run that failed or was refused, puts each registry back as
// it was read.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "tolcore/objects/module/module.hpp"

namespace tolcore::objects {

class ForeignDispatchers {
public:
    // Reads the registries that the names of `live` reach, before the run.
    void read(const Module& live);
    // Takes out of them what earlier runs of `live` registered and the run of `sandbox` no
    // longer does, once the update's actions have applied.
    void drop_left_over(const Module& live, const Module& sandbox);
    // Puts each registry back as it was read.
    void restore();

private:
    struct Registry {
        py::object dispatcher;
        py::object dict;     // the dictionary under its registry
        py::object entries;  // a copy of it at the read
    };
    std::vector<Registry> read_;
};

}  // namespace tolcore::objects
