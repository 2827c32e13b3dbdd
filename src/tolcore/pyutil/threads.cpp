#include "tolcore/pyutil/threads.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::pyutil {

py::object make_thread(py::handle target, const std::string& name, bool daemon) {
    py::dict options;
    options["target"] = target;
    if (!name.empty()) options["name"] = name;
    options["daemon"] = daemon;
    py::object thread = pyutil::import_module("threading").attr("Thread")(**options);
    keep_from_debugger(thread);
    return thread;
}

void keep_from_debugger(py::handle thread) {
    py::setattr(thread, "pydev_do_not_trace", py::bool_(true));
}

bool is_kept_from_debugger(py::handle thread) {
    return truth(py::getattr(thread, "pydev_do_not_trace", py::bool_(false)));
}

py::object make_thread(std::function<void()> target, const std::string& name, bool daemon) {
    py::cpp_function fn(std::move(target), py::name("run"));
    return make_thread(py::handle(fn), name, daemon);
}

py::object start_thread(py::handle target, const std::string& name, bool daemon) {
    py::object thread = make_thread(target, name, daemon);
    thread.attr("start")();
    return thread;
}

py::object start_thread(std::function<void()> target, const std::string& name, bool daemon) {
    py::object thread = make_thread(std::move(target), name, daemon);
    thread.attr("start")();
    return thread;
}

void give_way() {
    // A thread that has waited a switch interval has asked for the interpreter: letting it go
    // hands it over, and taking it back waits for that thread's turn.
    py::gil_scoped_release released;
}

LockHold::LockHold(py::object lock) : lock_(std::move(lock)) {
    lock_.attr("acquire")();
}

LockHold::~LockHold() {
    try {
        lock_.attr("release")();
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("releasing a lock");
    }
}

}  // namespace tolcore::pyutil
