// Work a reload leaves until the program has seen its new code: the file writes that only later
// runs read (the stored table of the saved text) and the release of what the reload before left
// (its actions, and through them its trees). In a merge pass that holds the program's threads
// off, such a step waits for the pass's end, where the program's threads have the interpreter
// for a moment first (they show the new code), and the steps of the whole pass follow, in order;
// elsewhere it runs at once. A failure of a step is reported as unraisable and ends only it.
//
//   objects::when_the_program_runs_on(sandbox->take_table_write());
//   objects::release_when_the_program_runs_on(std::move(previous_actions));
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

namespace tolcore::objects {

namespace py = pybind11;

// Runs `step` as above; an empty step does nothing. Never throws.
void when_the_program_runs_on(std::function<void()> step);

// Lets go of `value` as above; a null value does nothing. Never throws.
void release_when_the_program_runs_on(py::object value);

}  // namespace tolcore::objects
