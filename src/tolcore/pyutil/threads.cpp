#include "tolcore/pyutil/threads.hpp"

namespace tolcore::pyutil {

py::object make_thread(std::function<void()> target, const std::string& name, bool daemon) {
    py::cpp_function fn(std::move(target), py::name("run"));
    return py::module_::import("threading")
        .attr("Thread")(py::arg("target") = fn, py::arg("name") = name, py::arg("daemon") = daemon);
}

py::object start_thread(std::function<void()> target, const std::string& name, bool daemon) {
    py::object thread = make_thread(std::move(target), name, daemon);
    thread.attr("start")();
    return thread;
}

}  // namespace tolcore::pyutil
