// Values in which the program's code runs, or waits to run, beside the statement that made them: a
// thread of `threading` that has started (`T = Thread(target=work)`, then `T.start()`) and a
// greenlet
// (`G = greenlet(work)`, switched into by the program's scheduler or not yet), a
// `contextlib.ExitStack` that holds open contexts (`STACK.enter_context(opened("x"))`, whose
// generator waits at its `yield` until the program closes the stack), and a list, tuple,
// set or dictionary that holds such a value as an item (`WORKERS = [greenlet(work) for _ in
// range(3)]`). A save that edits only the function such a statement gives them (`work`'s body)
// gives the function its new code in place; python3 runs nothing of that statement again, so the
// program's thread runs on, a parked greenlet finishes the code it was switched into and the next
// call of `work` runs the new code. Made anew, such a value would be another thread that the
// save's run started beside the program's (its work done twice), or a greenlet that belongs to
// the engine's thread, where the save runs, and that the program's threads cannot switch to, or
// a stack that the save's run entered, whose closing would leave the program's contexts open.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

// Whether `value` is such a value, or a built-in container that holds one as an item.
bool runs_program_code(py::handle value);

}  // namespace tolcore::objects
