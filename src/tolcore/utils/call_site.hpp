// Who called the logging facade. Records name the code that called it: the innermost Python
// frame when Python calls it, the C++ call site when the engine does (a C++ engine has no frames
// to walk). The facade sets the site for the inner logger's record building on this thread;
// `find_caller` is the inner logger's findCaller, which reads it back.
#pragma once

#include <pybind11/pybind11.h>

#include <source_location>

namespace tolcore::utils {

namespace py = pybind11;

using Where = std::source_location;

// A Python frame (borrowed; it runs the call, so it outlives it) or a C++ source location.
struct CallSite {
    PyObject* frame = nullptr;
    const char* file = nullptr;
    unsigned line = 0;
    const char* function = nullptr;
};

// The innermost Python frame of this thread.
CallSite python_call_site();

// The C++ location, its path from "tolcore/" on (the engine's own file).
CallSite cpp_call_site(const Where& where);

// The site that records built on this thread name, for the scope.
class CallSiteScope {
public:
    explicit CallSiteScope(const CallSite* site);
    ~CallSiteScope();
    CallSiteScope(const CallSiteScope&) = delete;
    CallSiteScope& operator=(const CallSiteScope&) = delete;

private:
    const CallSite* saved_;
};

// logging.Logger.findCaller for the inner logger: (file, line, function, stack text or None) of
// the facade's caller; frames of the logging library itself are passed over.
py::object find_caller(py::object self, py::object stack_info, py::args, py::kwargs);

}  // namespace tolcore::utils
