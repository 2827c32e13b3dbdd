#include "tolcore/watcher/prompt_moves.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/threads.hpp"

namespace tolcore::watcher {

namespace {

using pyutil::name;

// The classes, made on first use (they derive from watchdog's).
pyutil::LazyValue queue_cls;
pyutil::LazyValue emitter_cls;

// DelayedQueue.get, waiting out a delayed head on the queue's condition: an element taken out
// meanwhile (a paired move) or put behind it ends the wait, and the head is looked at again.
// Each element (element, time put, delayed) goes once its delay is over; a closed queue gives
// None.
py::object queue_get(py::handle self) {
    py::object condition = self.attr(name<"_not_empty">());
    py::object clock = pyutil::import_module("time").attr("time");
    const double delay = py::float_(self.attr(name<"delay_sec">())).cast<double>();
    pyutil::LockHold hold(condition);
    for (;;) {
        py::object items = self.attr(name<"_queue">());
        while (py::len(items) == 0 && !pyutil::truth(self.attr(name<"_closed">())))
            condition.attr("wait")();
        if (pyutil::truth(self.attr(name<"_closed">()))) return py::none();
        py::object head = items.attr("__getitem__")(0);
        if (pyutil::truth(head[py::int_(2)])) {
            const double left = py::float_(head[py::int_(1)]).cast<double>() + delay -
                                py::float_(clock()).cast<double>();
            if (left > 0) {
                condition.attr("wait")(left);
                continue;
            }
        }
        items.attr("popleft")();
        return head[py::int_(0)];
    }
}

// DelayedQueue.remove: takes out and gives the first element that `predicate` accepts, ignoring
// its delay, and wakes a reader waiting on it.
py::object queue_remove(py::handle self, py::handle predicate) {
    pyutil::LockHold hold(self.attr(name<"_lock">()));
    py::object items = self.attr(name<"_queue">());
    py::list entries(items);
    for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(entries.size()); ++i) {
        py::object element = entries[i][py::int_(0)];
        if (!pyutil::truth(predicate(element))) continue;
        items.attr("__delitem__")(i);
        self.attr(name<"_not_empty">()).attr("notify_all")();
        return element;
    }
    return py::none();
}

// InotifyEmitter.on_thread_start, with the buffer's own construction (a started thread reading
// the Inotify object of the watch) given the prompt queue in place of its delayed queue.
void start_buffer(py::handle self) {
    py::object buffers = pyutil::import_module("watchdog.observers.inotify_buffer");
    py::object buffer_class = buffers.attr("InotifyBuffer");
    py::object watch = self.attr("watch");
    py::object path = pyutil::import_module("os").attr("fsencode")(watch.attr("path"));
    py::object buffer = buffer_class.attr("__new__")(buffer_class);
    pyutil::import_module("watchdog.utils").attr("BaseThread").attr("__init__")(buffer);
    buffer.attr(name<"_queue">()) =
        py::reinterpret_borrow<py::object>(queue_cls.get())(buffer_class.attr("delay"));
    buffer.attr(name<"_inotify">()) = buffers.attr("Inotify")(path, watch.attr("is_recursive"));
    // The emitter's thread starts after this, the buffer's here: neither stops with the program
    // at a breakpoint.
    pyutil::keep_from_debugger(self);
    pyutil::keep_from_debugger(buffer);
    buffer.attr("start")();
    self.attr(name<"_inotify">()) = buffer;
}

py::object make_queue_class(py::module_& m) {
    py::object base = pyutil::import_module("watchdog.utils.delayed_queue").attr("DelayedQueue");
    return pyutil::ClassBuilder(m, "PromptDelayedQueue", py::make_tuple(base))
        .doc(
            "watchdog's delayed queue, whose reader goes on as soon as the delayed element at "
            "its head is taken out.")
        .def("get", &queue_get)
        .def("remove", &queue_remove, py::arg("predicate"))
        .build();
}

py::object make_emitter_class(py::module_& m) {
    py::object base = pyutil::import_module("watchdog.observers.inotify").attr("InotifyEmitter");
    return pyutil::ClassBuilder(m, "PromptMoveEmitter", py::make_tuple(base))
        .doc("watchdog's inotify emitter, whose buffer queues its events in a PromptDelayedQueue.")
        .def("on_thread_start", &start_buffer)
        .build();
}

// Whether `observer` is watchdog's inotify observer with its own emitters, and the backend has
// the layout the prompt emitter builds on.
bool prompt_moves_apply(py::handle observer) {
    py::object inotify;
    try {
        inotify = pyutil::import_module("watchdog.observers.inotify");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        return false;
    }
    if (!py::isinstance(observer, inotify.attr("InotifyObserver"))) return false;
    if (!py::getattr(observer, "_emitter_class", py::none()).is(inotify.attr("InotifyEmitter")))
        return false;
    py::object buffers = pyutil::import_module("watchdog.observers.inotify_buffer");
    py::object buffer_class = py::getattr(buffers, "InotifyBuffer", py::none());
    return !buffer_class.is_none() && py::hasattr(buffer_class, "delay") &&
           py::hasattr(buffers, "Inotify");
}

}  // namespace

void add_prompt_moves(py::module_& m) {
    queue_cls.declare(m, "PromptDelayedQueue", &make_queue_class);
    emitter_cls.declare(m, "PromptMoveEmitter", &make_emitter_class);
}

py::object make_observer() {
    py::object observer = pyutil::import_module("watchdog.observers").attr("Observer")();
    if (prompt_moves_apply(observer))
        observer.attr(name<"_emitter_class">()) =
            py::reinterpret_borrow<py::object>(emitter_cls.get());
    return observer;
}

}  // namespace tolcore::watcher
