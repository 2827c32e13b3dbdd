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
//
// An asyncio event loop that runs (`LOOP = asyncio.new_event_loop()` in a module, and the main
// file's `m.LOOP.run_until_complete(main())`, or `run_forever()` on a thread of the program) is
// such a value too, also when a save edits one of its statements (`LOOP.set_debug(True)` edited,
// `LOOP.slow_callback_duration = 0.5` added, the loop's own statement edited): nothing would run
// the loop that the save's run made, so what the program schedules on `m.LOOP`
// (`call_soon_threadsafe`, `run_coroutine_threadsafe`) would wait forever, while the running loop
// went on with its tasks. The running loop stays the module's, with the settings the program
// gave it: the edited statement runs on the loop only at the program's next start, as a kept
// value's edited statements do (running them on the live loop would also run again what they
// schedule beside what they set: `LOOP.call_soon(beat)` beside `LOOP.set_debug(True)`).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

// Whether `value` is such a value, or a built-in container that holds one as an item.
bool runs_program_code(py::handle value);

// Whether `value` is an asyncio event loop that runs on some thread, or a built-in container
// that holds one as an item.
bool runs_an_event_loop(py::handle value);

}  // namespace tolcore::objects
