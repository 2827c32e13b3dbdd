#include "tolcore/watcher/settled_start.hpp"

#include <thread>

namespace tolcore::watcher {

namespace py = pybind11;

namespace {

constexpr auto kLook = std::chrono::milliseconds(10);
// Looks in a row that found no new module: the program is past its imports.
constexpr int kQuietLooks = 3;
constexpr auto kLongestWait = std::chrono::seconds(1);

Py_ssize_t loaded_modules() {
    return PyDict_Size(PyImport_GetModuleDict());
}

int python_threads() {
    int count = 0;
    for (PyThreadState* thread = PyInterpreterState_ThreadHead(PyInterpreterState_Get()); thread;
         thread = PyThreadState_Next(thread))
        ++count;
    return count;
}

}  // namespace

ProgramStart::ProgramStart()
    : began_(std::chrono::steady_clock::now()), threads_(python_threads()) {}

void ProgramStart::wait_until_settled(const std::function<bool()>& stopped) const {
    const auto deadline = began_ + kLongestWait;
    // The start thread is one more than there were.
    const int started = threads_ + 1;
    Py_ssize_t seen = loaded_modules();
    int quiet = 0;
    while (quiet < kQuietLooks && python_threads() <= started &&
           std::chrono::steady_clock::now() < deadline) {
        {
            py::gil_scoped_release idle;
            std::this_thread::sleep_for(kLook);
        }
        if (stopped()) return;
        const Py_ssize_t now = loaded_modules();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
}

}  // namespace tolcore::watcher
