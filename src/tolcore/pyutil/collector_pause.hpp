// The cyclic garbage collector paused for a C++ scope and put back as it was (the program may
// have disabled it itself). For work that makes many objects that hold no cycles, such as
// syntax trees: a collection started by their allocations would walk every object alive.
#pragma once

#include <Python.h>

namespace tolcore::pyutil {

class CollectorPause {
public:
    CollectorPause() : was_enabled_(PyGC_Disable() != 0) {}
    ~CollectorPause() {
        if (was_enabled_) PyGC_Enable();
    }
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

private:
    bool was_enabled_;
};

}  // namespace tolcore::pyutil
