// Runs a clean-up when a C++ scope ends, whether it ends normally or by an exception: the one
// form for a clean-up that no RAII type of its own owns.
//
//   pyutil::ScopeExit done([&] { state.thread = py::none(); });
#pragma once

#include <utility>

namespace tolcore::pyutil {

template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F clean_up) : clean_up_(std::move(clean_up)) {}
    ~ScopeExit() { clean_up_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F clean_up_;
};

}  // namespace tolcore::pyutil
