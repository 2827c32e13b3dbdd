// Error output and the standard-error scopes of `utils.common`.
//
// A C++ engine has no Python frames of its own, so "engine code on the calling chain" is kept
// as a thread-local marker: `EngineScope` records the innermost Python frame of the thread when
// the engine starts work on its own account. `filtered_stderr` (from C++ or Python) sets it.
// While it is set, a write to the filtering proxy is dropped unless a frame of the user's own
// code lies between the writer and the point where the engine took over; writes of threads
// without the marker always pass.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::utils {

namespace py = pybind11;

// Adds print_error, filtered_stderr, direct_stderr and patched_warnings, and the library folders
// whose frames the filter tells apart (`_LIBRARY_PREFIXES`, made on first use).
void add_error_output(py::module_& m);

// Makes StderrProxy, the filtering stand-in for sys.stderr, for `m` (the caller binds it:
// `utils.common` makes it on first use).
py::object make_stderr_proxy_class(py::module_& m);

// The file descriptor of a stream, or -1 where it has none (a `StringIO`, a closed stream).
long stream_descriptor(py::handle stream);

// Red text and a newline on the real standard error (the current sys.stderr in unit-test runs).
// Within an exclusive pass, both wait for the pass's end: a write lets the interpreter go.
void print_error(py::handle text);

// The program's own failure, shown as python3 shows it on `sys.stderr` (plain text ending in a
// newline) where the program replaced that with a stream of its own (a log file); else, and
// where that stream cannot take it, as print_error shows it.
void print_program_error(py::handle text);

// The engine's own line (the logo, a notice, the verbose reload list): plain text and a newline
// on the stream print_error writes to, never on standard output, which is the program's (a
// program whose output is data gets only its own lines there). A stream that cannot encode the
// text gets it with replacements.
void print_notice(py::handle text);

// Marks the calling thread as doing the engine's own work, from here to the scope's end.
class EngineScope {
public:
    EngineScope();
    ~EngineScope();
    EngineScope(const EngineScope&) = delete;
    EngineScope& operator=(const EngineScope&) = delete;
};

// sys.stderr is a new filtering proxy for the scope, and the thread is marked as the engine's.
class FilteredStderr {
public:
    FilteredStderr();
    ~FilteredStderr();
    FilteredStderr(const FilteredStderr&) = delete;
    FilteredStderr& operator=(const FilteredStderr&) = delete;

private:
    py::object saved_;
    EngineScope engine_;
};

// sys.stderr is the real standard error for the scope.
class DirectStderr {
public:
    DirectStderr();
    ~DirectStderr();
    DirectStderr(const DirectStderr&) = delete;
    DirectStderr& operator=(const DirectStderr&) = delete;

private:
    py::object saved_;
};

// warnings.warn does nothing for the scope.
class PatchedWarnings {
public:
    PatchedWarnings();
    ~PatchedWarnings();
    PatchedWarnings(const PatchedWarnings&) = delete;
    PatchedWarnings& operator=(const PatchedWarnings&) = delete;

private:
    py::object saved_;
};

// True for a frame whose module namespace carries the integrations' replacement marker.
bool is_patched_frame(py::handle frame);

}  // namespace tolcore::utils
