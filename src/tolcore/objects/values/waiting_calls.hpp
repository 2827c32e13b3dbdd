// Whether a call that a pending asyncio task is suspended in runs a method of a value: a frame in
// the chain that the task awaits (its coroutine, the coroutine or generator that one awaits, and
// so on), whose first argument is the value (`item = await Q.get()` in a consumer task, `await
// GO.wait()`, `async with LOCK:` waiting for the lock), on any loop and thread.
// Such a call took the value as it began and goes on with it: a value made anew in its place
// would be the module's but not the call's, and what the program hands the name from then on
// (the items put in `Q`, `GO.set()`) would never reach the waiting call.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

// Whether such a call holds `value`.
bool a_waiting_call_holds(py::handle value);

}  // namespace tolcore::objects
