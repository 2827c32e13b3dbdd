// The one depth guard for recursions over user data (syntax trees, symbols, nested containers):
// it counts against the interpreter's own recursion limit (Py_EnterRecursiveCall), so a tree
// that is too deep raises RecursionError in the user's terms instead of exhausting the C++
// stack and killing the program.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::pyutil {

class RecursionGuard {
public:
    // `where` completes the message: "maximum recursion depth exceeded<where>".
    explicit RecursionGuard(const char* where) {
        if (Py_EnterRecursiveCall(where)) throw pybind11::error_already_set();
    }
    ~RecursionGuard() { Py_LeaveRecursiveCall(); }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
};

}  // namespace tolcore::pyutil
