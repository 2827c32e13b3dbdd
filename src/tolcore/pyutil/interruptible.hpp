// Interrupting a thread only where it runs the program's own code. A UserCodeScope marks the
// current thread as running the program's code for a C++ scope (scopes nest); another thread
// may then raise an exception in it with `interrupt_user_code`, which the interpreter delivers
// at the next bytecode the marked thread runs. An interruption that has not arrived when the
// outermost scope ends is withdrawn, so it never surfaces in the engine's own code after it.
// Everything here runs with the GIL held, which orders the marks and the requests.
//
//   { pyutil::UserCodeScope scope; exec(code, namespace); }            // on the reload thread
//   pyutil::interrupt_user_code(reload_thread, superseded_class());    // on another thread
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::pyutil {

namespace py = pybind11;

class UserCodeScope {
public:
    UserCodeScope();
    ~UserCodeScope();
    UserCodeScope(const UserCodeScope&) = delete;
    UserCodeScope& operator=(const UserCodeScope&) = delete;

private:
    unsigned long thread_;
};

// Raises `exception_type` in the thread `thread_ident` (threading.get_ident()) when that thread
// is inside a UserCodeScope and has not been interrupted there yet; returns whether it did.
bool interrupt_user_code(unsigned long thread_ident, py::handle exception_type);

// Whether the thread is inside a UserCodeScope now.
bool in_user_code(unsigned long thread_ident);

}  // namespace tolcore::pyutil
