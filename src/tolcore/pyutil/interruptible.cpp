#include "tolcore/pyutil/interruptible.hpp"

#include <pythread.h>

#include <unordered_map>

namespace tolcore::pyutil {

namespace {

struct Mark {
    int depth = 0;
    bool interrupted = false;
};

// Guarded by the GIL. Plain C++ data: nothing here outlives the interpreter's objects.
std::unordered_map<unsigned long, Mark>& marks() {
    static auto* table = new std::unordered_map<unsigned long, Mark>();
    return *table;
}

}  // namespace

UserCodeScope::UserCodeScope() : thread_(PyThread_get_thread_ident()) {
    ++marks()[thread_].depth;
}

UserCodeScope::~UserCodeScope() {
    auto found = marks().find(thread_);
    if (found == marks().end() || --found->second.depth > 0) return;
    // Withdraws an interruption not delivered yet (a no-op when it was).
    if (found->second.interrupted) PyThreadState_SetAsyncExc(thread_, nullptr);
    marks().erase(found);
}

bool interrupt_user_code(unsigned long thread_ident, py::handle exception_type) {
    auto found = marks().find(thread_ident);
    if (found == marks().end() || found->second.interrupted) return false;
    found->second.interrupted = true;
    return PyThreadState_SetAsyncExc(thread_ident, exception_type.ptr()) == 1;
}

bool in_user_code(unsigned long thread_ident) {
    return marks().count(thread_ident) > 0;
}

}  // namespace tolcore::pyutil
