// A depth guard for the recursions over trees of nodes and symbols: a tree deeper than any
// parsed file yields RecursionError instead of exhausting the C++ stack.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::source_model {

class DepthGuard {
public:
    static constexpr int limit = 3000;
    DepthGuard() {
        if (++depth() > limit) {
            --depth();
            PyErr_SetString(PyExc_RecursionError, "source tree nested too deeply");
            throw pybind11::error_already_set();
        }
    }
    ~DepthGuard() { --depth(); }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    static int& depth() {
        static thread_local int d = 0;
        return d;
    }
};

}  // namespace tolcore::source_model
