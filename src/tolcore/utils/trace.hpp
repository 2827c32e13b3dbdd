// The primitive trace switch of `utils.trace`: set the calling thread's trace function with the
// standard error silenced, and a scope without any trace function.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::utils {

namespace py = pybind11;

// tolvane.tolcore.utils.trace
py::module_ trace_module();

// sys.settrace(trace) while sys.stderr is a throw-away buffer.
void set_trace_quietly(py::handle trace);

// sys.gettrace(), looked up at the call.
py::object current_trace();

// No trace function on this thread for the scope; the one found on entry comes back after it.
class NoTrace {
public:
    NoTrace();
    ~NoTrace();
    NoTrace(const NoTrace&) = delete;
    NoTrace& operator=(const NoTrace&) = delete;

private:
    py::object saved_;
};

}  // namespace tolcore::utils
