// Whether a call that a pending asyncio task is suspended in, or that another thread of the
// program is in, runs a method of a value: a frame in the chain that the task awaits (its
// coroutine, the coroutine or generator that one awaits, and so on), or in the thread's stack,
// that runs a method of the value's class with the value as its `self` (`item = await Q.get()`
// in a consumer task, `await GO.wait()`, `async with LOCK:` waiting for the lock, a worker
// thread blocked in `Q.get()` or `COND.wait()`), on any loop and thread; or whose `async with`
// (or `with`) block a frame of that chain or stack is inside (`async with LOCK:` held across an
// `await`, `with LOCK:` held by a worker thread). A lock of `threading` that is taken counts as
// held, also one taken by `acquire()`, which leaves no trace on the holder's stack. A suspended
// greenlet's frames count as a task's chain does (utils/greenlet_frames.hpp): a greenlet parked
// in `CH.receive()` holds `CH`. A plain
// function that was given the value
// (`asyncio.sleep(INTERVAL)`) does not hold it: the value it was given is its own to finish with.
// Such a call took the value as it began and goes on with it: a value made anew in its place
// would be the module's but not the call's, and what the program hands the name from then on
// (the items put in `Q`, `GO.set()`) would never reach the waiting call, and a lock made anew
// while a task is inside the old one would let the next task in beside it.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace tolcore::objects {

namespace py = pybind11;

// The values that such calls hold, found once, at the first question, by walking every
// pending task's chain and every other thread's stack: one walk serves every value of a
// comparison. The tasks and frames are the ones at that walk: keep one only while the program's
// tasks and threads stand still (a reload's comparison).
class WaitedValues {
public:
    // Whether such a call holds `value`.
    bool hold(py::handle value);

private:
    bool walked_ = false;
    std::vector<py::object> held_;  // the `self` of those calls' frames
};

}  // namespace tolcore::objects
