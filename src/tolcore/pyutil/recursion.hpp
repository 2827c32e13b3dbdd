// The one depth guard for recursions over user data (syntax trees, symbols, nested containers):
// it counts against the interpreter's own recursion limit (Py_EnterRecursiveCall), so a tree
// that is too deep raises RecursionError in the user's terms instead of exhausting the C++
// stack and killing the program. And the bound of the walks over the program's values, which
// must not fail on data nested deeper than that limit: they stop descending at a fixed depth
// and take what lies below as one value.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>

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

// How many levels of the program's nested values (containers in containers, objects through
// their attributes) a walk of the engine descends: a quarter of the recursion limit at most,
// which leaves the walk's callers and the interpreter's own comparisons their room.
inline size_t value_depth_bound() {
    constexpr size_t most = 100;
    return std::min(most, static_cast<size_t>(Py_GetRecursionLimit()) / 4);
}

// The levels one walk over the program's values has entered. A Level is held for the time one
// value is walked; past the bound the walk leaves the value as it is, whole.
class ValueDepth {
public:
    class Level {
    public:
        explicit Level(ValueDepth& walk) : walk_(walk) { ++walk_.levels_; }
        ~Level() { --walk_.levels_; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;
        bool too_deep() const { return walk_.levels_ > walk_.bound_; }

    private:
        ValueDepth& walk_;
    };

private:
    size_t levels_ = 0;
    size_t bound_ = value_depth_bound();
};

}  // namespace tolcore::pyutil
