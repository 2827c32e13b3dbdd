#include "tolcore/watcher/fork_wait.hpp"

#include <pybind11/pybind11.h>

#include <chrono>
#include <thread>

#include "tolcore/compat.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::watcher {

namespace py = pybind11;

namespace {

// Atomics, not a mutex: a fork may come at any moment, and a child must find nothing held.
std::atomic<int> running{0};
thread_local bool on_start_thread = false;
bool registered = false;  // read and written under the interpreter lock

constexpr auto kLongestWait = std::chrono::seconds(2);
constexpr auto kLook = std::chrono::milliseconds(1);

// The logging library's own fork hook, which it registers as it is imported (on a start thread,
// after this wait's), runs first and takes the library's lock, which a start thread that makes
// loggers needs: this thread lets it go while it waits, and takes it back as it held it.
py::object logging_lock_held_here() {
    // Read from sys.modules as it stands: the library may be half imported, and asking the import
    // system for it would wait for that import.
    py::dict modules = pyutil::import_module("sys").attr("modules");
    if (!modules.contains("logging")) return py::object();
    py::object logging = modules["logging"];
    py::object lock = py::getattr(logging, "_lock", py::none());
    if (lock.is_none() || !py::hasattr(lock, "_is_owned")) return py::object();
    if (!pyutil::truth(lock.attr("_is_owned")())) return py::object();
    return lock;
}

// The interpreter took its list of before-fork hooks as the first of them began; a module that a
// start thread finished importing during the wait registered its hooks too late for that list,
// but the lists of after-fork hooks are taken after the fork and hold them. Run the late ones
// now, the newest first, as the interpreter runs them, so that each after hook finds what its
// before hook did (logging's after hook releases the lock its before hook takes).
void run_hooks_registered_since(Py_ssize_t known) {
    py::list hooks = compat::fork_hooks_before();
    for (Py_ssize_t i = static_cast<Py_ssize_t>(hooks.size()) - 1; i >= known; --i) {
        py::object hook = hooks[static_cast<size_t>(i)];
        try {
            hook();
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable(hook);
        }
    }
}

void before_fork() {
    if (on_start_thread || running.load() == 0) return;
    const auto known = static_cast<Py_ssize_t>(compat::fork_hooks_before().size());
    py::object lock = logging_lock_held_here();
    py::object state = lock ? py::object(lock.attr("_release_save")()) : py::object();
    {
        py::gil_scoped_release unlocked;
        auto deadline = std::chrono::steady_clock::now() + kLongestWait;
        while (running.load() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(kLook);
    }
    if (lock) lock.attr("_acquire_restore")(state);
    run_hooks_registered_since(known);
}

// The child has none of the parent's threads.
void after_fork_in_child() {
    running.store(0);
}

}  // namespace

StartThreadRun::StartThreadRun() {
    running.fetch_add(1);
}

StartThreadRun::~StartThreadRun() {
    end();
}

void StartThreadRun::end() {
    if (!ended_.exchange(true)) running.fetch_sub(1);
}

StartThreadRun::Inside::Inside(StartThreadRun& run) : run_(run) {
    on_start_thread = true;
}

StartThreadRun::Inside::~Inside() {
    run_.end();
    on_start_thread = false;
}

void hold_forks_for_start_threads() {
    if (registered) return;
    registered = true;
    pyutil::import_module("os").attr("register_at_fork")(
        py::arg("before") = py::cpp_function(&before_fork),
        py::arg("after_in_child") = py::cpp_function(&after_fork_in_child));
}

}  // namespace tolcore::watcher
