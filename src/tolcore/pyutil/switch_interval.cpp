#include "tolcore/pyutil/switch_interval.hpp"

#include "tolcore/pyutil/imports.hpp"

namespace tolcore::pyutil {

SwitchInterval::SwitchInterval(Bound bound, double seconds) {
    py::module_ sys = import_module("sys");
    py::object now = sys.attr("getswitchinterval")();
    const double current = now.cast<double>();
    if (bound == at_least ? current >= seconds : current <= seconds) return;
    set_ = py::float_(seconds);
    sys.attr("setswitchinterval")(set_);
    // Read back: the interpreter keeps whole microseconds.
    set_ = sys.attr("getswitchinterval")();
    previous_ = std::move(now);
}

SwitchInterval::~SwitchInterval() {
    if (!previous_) return;
    py::error_scope keep;  // a failure that ends the span is still being raised
    try {
        py::module_ sys = import_module("sys");
        if (py::object(sys.attr("getswitchinterval")()).equal(set_))
            sys.attr("setswitchinterval")(previous_);
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("restoring the switch interval");
    }
}

}  // namespace tolcore::pyutil
