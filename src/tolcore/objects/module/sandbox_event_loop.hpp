// An event loop for the reload's thread while a save's new text runs there: asyncio answers the
// current loop only on the main thread when none is set, so a module whose top level asks for it
// (`loop = asyncio.get_event_loop()`) would fail every save on the reload's thread. For the
// scope, a thread without a loop is given one, kept from save to save (made anew once a save's
// text has closed it) and run by nothing but that text; the live module keeps its own loop (the
// statement keeps its value while unchanged) and the signal handlers that loop has: the lent loop
// sets none (`loop.add_signal_handler(...)` there checks its signal and does nothing else).
// Nothing is done before the program has imported asyncio.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

class EventLoopLent {
public:
    EventLoopLent();
    ~EventLoopLent();
    EventLoopLent(const EventLoopLent&) = delete;
    EventLoopLent& operator=(const EventLoopLent&) = delete;

private:
    py::object policy_;  // the policy the loop was set with, when it was
};

}  // namespace tolcore::objects
