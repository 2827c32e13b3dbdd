// One scan of the watched modules for all the updates of a save's module that ask it. An update
// of a module-level function looks for what the other modules keep of its results (the modules
// that bind its module, and the caches and cached properties of each), and a rebound variable
// for the modules that keep results read through it: the same scans for every function and
// variable of the module. Within a BindingScans scope, made around a module's comparison and
// around the preparation of its actions (where no program code runs and no namespace changes
// between two asks), each scan is made once and kept for the next ask; outside one, each ask
// scans anew. A save that edits many functions of a module that many others import then scans
// the project once rather than once a function.
#pragma once

#include <memory>

namespace tolcore::objects {

class BindingScans {
public:
    BindingScans();
    ~BindingScans();
    BindingScans(const BindingScans&) = delete;
    BindingScans& operator=(const BindingScans&) = delete;

    struct Kept;  // the scans made in the scope (function.cpp)
    // The innermost scope's scans, or null outside every scope.
    static Kept* current();

private:
    std::unique_ptr<Kept> kept_;
    BindingScans* outer_;
};

}  // namespace tolcore::objects
