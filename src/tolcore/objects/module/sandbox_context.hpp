// The context (of `contextvars`) that a save's new text runs in. A fresh run runs a module's top
// level on the program's main thread, in its context: `decimal.getcontext().prec = 10` sets the
// precision that the main thread computes with, and `sentry_sdk.init(...)` binds its client to
// the hub that the main thread's context holds. The save's run is on the engine's thread, whose
// context holds none of those values, so such a statement would change what only that thread
// sees. For the scope, the thread runs in a copy of the main thread's context: the values it
// reads are the main thread's objects (a change made in them is seen there), while a variable
// that the run sets (`REQUEST.set(...)`) stays in the copy, as the main thread's own run keeps
// it where its later code reads it. Nothing is done on the main thread, or while the main
// thread has no context yet.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

class MainThreadContext {
public:
    MainThreadContext();
    ~MainThreadContext();
    MainThreadContext(const MainThreadContext&) = delete;
    MainThreadContext& operator=(const MainThreadContext&) = delete;

private:
    py::object entered_;  // the copy that the thread runs in, or null
};

}  // namespace tolcore::objects
