#include "tolcore/utils/log_handlers.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/threads.hpp"
#include "tolcore/utils/runtime_services.hpp"

namespace tolcore::utils {

namespace {

// Records kept while nothing can be sent (no registered run, a send that hangs): the oldest go.
constexpr Py_ssize_t kMaxWaitingRecords = 1000;
constexpr int kCapacityStep = 5;

void drop_oldest_beyond_limit(py::handle buffer) {
    Py_ssize_t n = PyList_Size(buffer.ptr());
    if (n < 0) throw py::error_already_set();
    if (n > kMaxWaitingRecords)
        pyutil::require(PyList_SetSlice(buffer.ptr(), 0, n - kMaxWaitingRecords, nullptr));
}

// The buffer's records, taken and emptied in one step: no Python code runs between the two, so
// a record appended by another thread lands in this batch or in the next one.
py::list take_buffer(py::handle buffer) {
    Py_ssize_t n = PyList_Size(buffer.ptr());
    if (n < 0) throw py::error_already_set();
    py::list batch =
        py::reinterpret_steal<py::list>(pyutil::require(PyList_GetSlice(buffer.ptr(), 0, n)));
    pyutil::require(PyList_SetSlice(buffer.ptr(), 0, n, nullptr));
    return batch;
}

py::object flush_worker(py::object self) {
    pyutil::LockHold hold(self.attr("upload_lock"));
    py::object limit =
        runtime_services::test_context().attr("limits").attr("log_buffer_max_capacity");
    py::object capacity = self.attr("capacity");
    if (capacity < limit) self.attr("capacity") = capacity + py::int_(kCapacityStep);
    try {
        py::list batch = take_buffer(self.attr("buffer"));
        self.attr("sender")(batch);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        runtime_services::report_exception(e.value());
    }
    return py::none();
}

// Body of the one upload worker: runs upload steps while flushes keep asking for them.
py::object upload_loop(py::object self) {
    for (;;) {
        {
            pyutil::LockHold hold(self.attr("_worker_lock"));
            if (!self.attr("_pending").cast<bool>()) {
                self.attr("_worker") = py::none();
                return py::none();
            }
            self.attr("_pending") = false;
        }
        try {
            self.attr("flush_worker")();
        } catch (...) {
            pyutil::LockHold hold(self.attr("_worker_lock"));
            self.attr("_worker") = py::none();
            throw;
        }
    }
}

py::object flush_handler(py::object self, py::object wait) {
    drop_oldest_beyond_limit(self.attr("buffer"));
    if (!runtime_services::run_registered()) return py::none();
    if (pyutil::truth(wait)) {
        self.attr("flush_worker")();
        return py::none();
    }
    // Flushes that are not waited for share one worker, started again once it has ended.
    pyutil::LockHold hold(self.attr("_worker_lock"));
    self.attr("_pending") = true;
    if (self.attr("_worker").is_none()) {
        py::object target = self.attr("_upload_loop");
        py::object thread = pyutil::make_thread(target, "tolvane-log-upload", false);
        self.attr("_worker") = thread;
        thread.attr("start")();
    }
    return py::none();
}

py::object send_records(py::object, py::object records) {
    py::object core = runtime_services::engine();
    if (py::object(core.attr("run")).is_none())
        pyutil::assertion_failed("the engine has no registered run");
    if (py::len(records) > 0) core.attr("run").attr("new_log")(records);
    return py::none();
}

py::object format_message(py::object self, py::object record) {
    auto time = pyutil::import_module("time");
    py::object elapsed = time.attr("time")() - self.attr("start_time");
    py::str head = py::str("[{}]:({})")
                       .format(record.attr("levelname"),
                               pyutil::import_module("builtins").attr("format")(elapsed, ".4f"));
    py::object text =
        pyutil::import_module("logging").attr("Formatter").attr("formatMessage")(self, record);
    py::object out = head + text;
    if (py::hasattr(record, "data"))
        out = out + py::str("\n") +
              pyutil::import_module("pprint").attr("pformat")(record.attr("data"));
    return out;
}

}  // namespace

py::object make_record_sender_class(py::module_& m) {
    return pyutil::ClassBuilder(m, "RecordSender")
        .doc("Sends a batch of log records to the engine's registered run.")
        .def("__call__", &send_records, py::arg("records"))
        .build();
}

// A logging.Handler that keeps its records in `buffer` as logging.handlers.BufferingHandler
// does (emit, shouldFlush, close), without that module: it brings sockets, pickle and queues,
// which cost more at start than the whole logger.
py::object make_buffered_handler_class(py::module_& m) {
    py::object handler = pyutil::import_module("logging").attr("Handler");
    py::object sender_class = m.attr("RecordSender");
    return pyutil::ClassBuilder(m, "BufferedHandler", py::make_tuple(handler))
        .doc("Collects the engine's records and uploads them in growing batches.")
        .def("__init__",
             [handler, sender_class](py::object self) {
                 handler.attr("__init__")(self);
                 self.attr("capacity") =
                     runtime_services::test_context().attr("limits").attr("log_buffer_capacity");
                 self.attr("buffer") = py::list();
                 auto threading = pyutil::import_module("threading");
                 self.attr("flush_level") = pyutil::import_module("logging").attr("WARNING");
                 self.attr("sender") = sender_class();
                 self.attr("upload_lock") = threading.attr("RLock")();
                 self.attr("_worker_lock") = threading.attr("Lock")();
                 self.attr("_worker") = py::none();
                 self.attr("_pending") = false;
             })
        .def(
            "shouldFlush",
            [](py::object self, py::object record) {
                bool full = py::int_(py::len(self.attr("buffer"))) >= self.attr("capacity");
                return full || py::object(record.attr("levelno")) >= self.attr("flush_level");
            },
            py::arg("record"))
        .def(
            "emit",
            [](py::object self, py::object record) {
                self.attr("buffer").attr("append")(record);
                if (pyutil::truth(self.attr("shouldFlush")(record))) self.attr("flush")();
            },
            py::arg("record"))
        .def("close",
             [handler](py::object self) {
                 try {
                     self.attr("flush")();
                 } catch (...) {
                     handler.attr("close")(self);
                     throw;
                 }
                 handler.attr("close")(self);
             })
        .def("flush", &flush_handler, py::arg("wait") = false)
        .def("flush_worker", &flush_worker)
        .def("_upload_loop", &upload_loop)
        .build();
}

py::object make_log_formatter_class(py::module_& m, py::handle start_time) {
    return pyutil::ClassBuilder(m, "LogFormatter",
                                py::make_tuple(pyutil::import_module("logging").attr("Formatter")))
        .doc("Level name and seconds since the logger was loaded, then the record's named data.")
        .attr("start_time", py::reinterpret_borrow<py::object>(start_time))
        .def("formatMessage", &format_message, py::arg("record"))
        .build();
}

}  // namespace tolcore::utils
