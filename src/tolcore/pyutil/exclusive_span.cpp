#include "tolcore/pyutil/exclusive_span.hpp"

#include "tolcore/pyutil/imports.hpp"

#include <pythread.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tolcore::pyutil {

namespace {

// Longer than any span or pass takes: another thread asking for the interpreter waits this
// long before the holder must let it go, so only code that releases the interpreter itself
// lets it in. Kept short enough that a span or a pass running the program's own long code (a
// finaliser, a metaclass, a module body that does not end) cannot stall the other threads for
// long.
constexpr double kSpanSwitchInterval = 1.0;

// This thread's pass; null outside one.
thread_local ExclusivePass* current_pass = nullptr;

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
    // Once a pass has changed what the program runs, the other threads wait for its end.
    if (codes.empty() || ExclusivePass::holding()) return;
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

ExclusiveSpan::ExclusiveSpan() : interval_(SwitchInterval::at_least, kSpanSwitchInterval) {
    ExclusivePass::span_begins();
}

ExclusiveSpan::~ExclusiveSpan() = default;

ExclusivePass::ExclusivePass() : outer_(current_pass) {
    // A pass inside another is part of it.
    if (!outer_) current_pass = this;
}

namespace {

void run_steps(std::vector<std::function<void()>>& steps) {
    py::error_scope keep;  // a failure that ends the pass is still being raised
    for (auto& step : steps) {
        try {
            step();
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("the end of an exclusive pass");
        }
    }
}

}  // namespace

ExclusivePass::~ExclusivePass() {
    if (outer_ || current_pass != this) return;
    current_pass = nullptr;
    interval_.reset();
    run_steps(deferred_);
}

void ExclusivePass::end_early() {
    ExclusivePass* pass = current_pass;
    if (!pass) return;
    current_pass = nullptr;
    pass->interval_.reset();
    std::vector<std::function<void()>> steps;
    steps.swap(pass->deferred_);
    run_steps(steps);
}

bool ExclusivePass::holding() {
    return current_pass && current_pass->interval_;
}

bool ExclusivePass::defer(std::function<void()> step) {
    if (!holding()) return false;
    current_pass->deferred_.push_back(std::move(step));
    return true;
}

void ExclusivePass::span_begins() {
    if (!current_pass) return;
    if (!current_pass->interval_) {
        current_pass->interval_.emplace(SwitchInterval::at_least, kSpanSwitchInterval);
        return;
    }
    // A later span of a pass that holds: the threads that have waited since an earlier one
    // wait anew, so that a pass of many files keeps them off for as long as it runs. Code of
    // the program that runs on between two spans still lets them in after the interval.
    renew_lock_waits();
}

}  // namespace tolcore::pyutil
