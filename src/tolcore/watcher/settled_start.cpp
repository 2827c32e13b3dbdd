#include "tolcore/watcher/settled_start.hpp"

#include <chrono>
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

}  // namespace

void wait_for_settled_start(const std::function<bool()>& stopped) {
    const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
    Py_ssize_t seen = loaded_modules();
    int quiet = 0;
    while (quiet < kQuietLooks && std::chrono::steady_clock::now() < deadline) {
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
