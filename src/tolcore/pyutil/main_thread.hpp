// Work for the main thread at its next turn in Python code, through the interpreter's pending
// calls, which run between two of the main thread's instructions with the interpreter lock held:
// what only the main thread may do (set a signal handler, its own trace function) asked for by
// another thread.
//   pyutil::on_main_thread<Change, &apply>(Change{...}, "setting a ...");
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <utility>

#include "tolcore/pyutil/errors.hpp"

namespace tolcore::pyutil {

namespace py = pybind11;

namespace detail {

template <typename Change>
struct PendingStep {
    Change change;
    const char* what;
};

template <typename Change, void (*Step)(Change&)>
int run_pending_step(void* arg) {
    std::unique_ptr<PendingStep<Change>> pending(static_cast<PendingStep<Change>*>(arg));
    try {
        Step(pending->change);
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable(pending->what);
    }
    pending.reset();  // its references go while the interpreter lock is held
    return 0;
}

}  // namespace detail

// Runs `Step(change)` on the main thread at its next turn, `change` held until then; a failure
// of the step is reported as unraisable, named by `what`. Raises RuntimeError when the
// interpreter's queue of pending calls is full.
template <typename Change, void (*Step)(Change&)>
void on_main_thread(Change change, const char* what) {
    auto pending = std::make_unique<detail::PendingStep<Change>>(
        detail::PendingStep<Change>{std::move(change), what});
    if (Py_AddPendingCall(&detail::run_pending_step<Change, Step>, pending.get()) != 0)
        raise(PyExc_RuntimeError, "the interpreter's queue of pending calls is full");
    pending.release();
}

}  // namespace tolcore::pyutil
