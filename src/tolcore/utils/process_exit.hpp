// The one way the engine ends the process, and the fixed fatal-error stop (`utils.common`).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::utils {

namespace py = pybind11;

// Adds exit_process and fatal_error.
void add_process_exit(py::module_& m);

// Waits for a test run's exit delay, runs the engine's exit handler when an engine exists, logs
// the exit, flushes the program's open file objects and the standard streams and ends the
// process at once. One exit runs at a time: called again on the thread whose exit is under way
// (from a signal handler), it returns at once; on another thread it waits for that end. Else it
// returns only by raising.
void exit_process(py::handle code);

// The end of a run that another program started and goes on after (a profiler, a tracer, a
// coverage runner: utils::launcher_run_by_another_program): the steps of exit_process, then a
// SystemExit with the code, which leaves the launcher to that program, instead of the end of
// the process; the interpreter's own end follows that program's. When an engine thread is still
// running after its exit handler (which the interpreter's end could not stop safely), the
// process ends as by exit_process. Like exit_process, it returns at once on the thread whose
// exit is under way.
void exit_to_caller(py::handle code);

// Flushes sys.stderr, then sys.stdout, as the interpreter does once a script's body has ended
// (before it shows an uncaught failure and runs the atexit handlers); a stream that cannot be
// flushed (closed, a broken pipe) is passed over.
void flush_standard_streams();

// Flushes sys.stdout, then sys.stderr, as the interpreter's finalisation does after the atexit
// handlers: a standard output that cannot take what it holds (its reader went away, `| head
// -1`) is reported as an error that cannot be raised (`Exception ignored in: <_io.TextIOWrapper
// name='<stdout>' ...>`), standard error's failure passes silently. False when either failed,
// for which python3 ends with exit code 120.
bool flush_standard_streams_at_end();

// Whether some thread is ending the process through exit_process.
bool exit_under_way();

// Logs and prints the product's fatal-error text, then exit_process(1).
void fatal_error();

}  // namespace tolcore::utils
