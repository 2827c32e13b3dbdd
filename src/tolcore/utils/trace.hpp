// The primitive trace switch of `utils.trace`: set the calling thread's trace function with the
// standard error silenced, and a scope without any trace function; and the program's own trace
// and profile functions, held aside from the engine's work after the main module's body.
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

// The thread's profile function as the scope found it comes back after it: one that code run
// inside set on this thread (`sys.setprofile(prof)` at the top level of a module whose new text a
// save runs on the engine's thread) is not left to profile the engine's work after it.
class ProfileKept {
public:
    ProfileKept();
    ~ProfileKept();
    ProfileKept(const ProfileKept&) = delete;
    ProfileKept& operator=(const ProfileKept&) = delete;

private:
    Py_tracefunc profile_ = nullptr;
    py::object profile_object_;
};

// The main thread's trace and profile functions as the program's body leaves them (pdb's while
// it steps, a tracer of the program's) are set aside when this scope around the body ends,
// returned or raised: the engine's own work after it (the main module's model, the engine's end)
// runs under neither, as python3 runs nothing of its own under them. They are held, as the
// interpreter holds them (a C tracer's function too), until the process ends.
class ProgramBody {
public:
    ProgramBody() = default;
    ~ProgramBody();
    ProgramBody(const ProgramBody&) = delete;
    ProgramBody& operator=(const ProgramBody&) = delete;
};

// The functions that ProgramBody set aside are the thread's again for the scope, for what
// python3's end runs under them (the threading module's exit callbacks, the atexit handlers),
// and are taken off again after it.
class ProgramTracingBack {
public:
    ProgramTracingBack();
    ~ProgramTracingBack();
    ProgramTracingBack(const ProgramTracingBack&) = delete;
    ProgramTracingBack& operator=(const ProgramTracingBack&) = delete;
};

}  // namespace tolcore::utils
