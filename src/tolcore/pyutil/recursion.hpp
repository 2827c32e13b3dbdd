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

// How many levels of the program's nested values (containers in containers, tuples in keys) a
// walk of the engine descends. The walks run on the engine's own thread, which starts shallow,
// and take one level of the recursion limit per level of data: they go as deep as the limit
// lets them with a hundred levels to spare for their callers and the interpreter's own
// comparisons, and never deeper than the C++ stack of a thread holds with room to spare,
// whatever limit the program sets.
inline size_t value_depth_bound() {
    constexpr long most = 900, spare = 100;
    long limit = Py_GetRecursionLimit();
    return static_cast<size_t>(std::min(most, std::max(limit / 2, limit - spare)));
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
