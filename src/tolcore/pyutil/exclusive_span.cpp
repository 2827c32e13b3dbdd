#include "tolcore/pyutil/exclusive_span.hpp"

#include "tolcore/pyutil/imports.hpp"

#include <pythread.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tolcore::pyutil {

namespace {

// Longer than any span takes: another thread asking for the interpreter waits this long
// before the holder must let it go, so only code that releases the interpreter itself lets
// it in. Kept short enough that a span running the program's own long code (a finaliser, a
// metaclass) cannot stall the other threads for long.
constexpr double kSpanSwitchInterval = 1.0;

// The frames of the other threads that execute one of `codes`, innermost first.
std::vector<py::object> frames_in(const py::set& codes) {
    std::vector<py::object> found;
    py::dict current = import_module("sys").attr("_current_frames")();
    const unsigned long self = PyThread_get_thread_ident();
    for (auto item : current) {
        if (py::cast<unsigned long>(item.first) == self) continue;
        for (py::object frame = py::reinterpret_borrow<py::object>(item.second); !frame.is_none();
             frame = frame.attr("f_back"))
            if (codes.contains(frame.attr("f_code"))) found.push_back(frame);
    }
    return found;
}

bool all_among(const std::vector<py::object>& frames, const std::vector<py::object>& known) {
    for (const py::object& frame : frames) {
        bool seen = false;
        for (const py::object& old : known) seen = seen || old.is(frame);
        if (!seen) return false;
    }
    return true;
}

}  // namespace

void wait_until_outside(const py::set& codes, double limit) {
    if (codes.empty()) return;
    // Held: a frame that ended cannot pass for a new one at the same address.
    std::vector<py::object> first = frames_in(codes);
    if (first.empty()) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            py::gil_scoped_release others_run;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (all_among(frames_in(codes), first)) return;
    }
}

ExclusiveSpan::ExclusiveSpan() : interval_(SwitchInterval::at_least, kSpanSwitchInterval) {}

ExclusiveSpan::~ExclusiveSpan() = default;

}  // namespace tolcore::pyutil
