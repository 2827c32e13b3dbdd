/*
 * Turns the cyclic garbage collector off for a scope and restores its earlier state at the end.
 * The pauses of a thread form a chain through `innermost`, which a Resumed scope reads to decide
 * whether the collector may run again inside it.
 */
#include "tolcore/pyutil/collector_pause.hpp"

#include <Python.h>

namespace tolcore::pyutil {

namespace {

// The innermost pause of this thread; null outside any, and inside a Resumed scope.
thread_local CollectorPause* innermost = nullptr;

}  // namespace

CollectorPause::CollectorPause(UserCode user_code)
    : was_enabled_(PyGC_Disable() != 0),
      program_enabled_(innermost ? innermost->program_enabled_ : was_enabled_),
      user_code_(user_code),
      outer_(innermost) {
    innermost = this;
}

CollectorPause::~CollectorPause() {
    innermost = outer_;
    // A nested pause found the collector already off, so only the pause that turned it off turns
    // it back on.
    if (was_enabled_) PyGC_Enable();
}

CollectorPause::Resumed::Resumed() : outer_(innermost) {
    if (!outer_ || outer_->user_code_ == UserCode::paused) return;
    // A pause opened inside this scope then starts a new chain and takes the collector's current
    // state as the program's.
    innermost = nullptr;
    if (outer_->program_enabled_) enabled_ = PyGC_Enable() == 0;
}

CollectorPause::Resumed::~Resumed() {
    if (!outer_ || outer_->user_code_ == UserCode::paused) return;
    if (enabled_) PyGC_Disable();
    innermost = outer_;
}

}  // namespace tolcore::pyutil
