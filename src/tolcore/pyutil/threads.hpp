// Python threads whose target is C++ or a Python callable: threading.Thread(target=...), so that
// threading, sys._current_frames() and debuggers see them like any other thread (a debugger back
// end lists them, but neither traces nor suspends them); and a C++ scope that holds a Python
// lock. A C++ target runs with the GIL held; release it
// (py::gil_scoped_release) around blocking waits. Every target runs in the engine's room above the
// program's recursion limit (recursion_room.hpp).
#pragma once

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>

#include <functional>
#include <string>

namespace tolcore::pyutil {

namespace py = pybind11;

// Creates the thread object without starting it. An empty `name` leaves the interpreter's default
// ("Thread-N (target)"). It is kept out of the debugger's way (keep_from_debugger), and its
// target runs without the trace and profile functions that the program set for new threads
// (`threading.settrace`, `threading.setprofile`).
py::object make_thread(std::function<void()> target, const std::string& name, bool daemon);
py::object make_thread(py::handle target, const std::string& name, bool daemon);

// Creates and starts the thread; returns the threading.Thread object.
py::object start_thread(std::function<void()> target, const std::string& name, bool daemon);
py::object start_thread(py::handle target, const std::string& name, bool daemon);

// Keeps a thread of the engine's, or of a library the engine runs, out of an IDE debugger's way:
// the debugger back end does not trace it, and a breakpoint that suspends all threads, or the
// IDE's pause, does not stop it, so the program's saves are applied while the IDE holds it. Its
// mark is the back end's thread attribute `pydev_do_not_trace`.
void keep_from_debugger(py::handle thread);

// Whether a thread carries that mark: one of the engine's, or of a library the engine runs.
bool is_kept_from_debugger(py::handle thread);

// Lets the interpreter go and takes it back, so that a thread waiting for it takes its turn
// first: the turn the evaluation loop gives at each switch interval, for C++ work that runs no
// bytecode between its long steps.
void give_way();

// For its scope, a thread constructed on this thread without a name (watchdog's observer, its
// emitters and their buffers, which name none) is named "tolvane-watchdog" and takes no number
// from threading's counter of default names ("Thread-N"): those numbers are the program's, whose
// first unnamed thread is "Thread-1" as under python3. Other threads meanwhile number theirs as
// before. The first scope puts a function in place of threading's `_newname` that decides so.
class UnnumberedThreads {
public:
    UnnumberedThreads();
    ~UnnumberedThreads();
    UnnumberedThreads(const UnnumberedThreads&) = delete;
    UnnumberedThreads& operator=(const UnnumberedThreads&) = delete;
};

// Holds a Python lock (threading.Lock or RLock) for a C++ scope. Acquiring releases the GIL while
// it waits, as the lock's own acquire does; a failure to release is reported as unraisable.
class LockHold {
public:
    explicit LockHold(py::object lock);
    ~LockHold();
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

private:
    py::object lock_;
};

}  // namespace tolcore::pyutil
