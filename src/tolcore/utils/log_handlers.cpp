#include "tolcore/utils/log_handlers.hpp"

#include "tolcore/core/locator.hpp"
#include "tolcore/diagnostics/crash_reports.hpp"
#include "tolcore/diagnostics/test_context.hpp"
#include "tolcore/pyutil/classes.hpp"

namespace tolcore::utils {

namespace {

// Records kept while nothing can be sent (no registered run, a send that hangs): the oldest go.
constexpr Py_ssize_t kMaxWaitingRecords = 1000;
constexpr int kCapacityStep = 5;

// Holds a Python lock for a C++ scope; acquiring releases the GIL while it waits.
class LockGuard {
public:
    explicit LockGuard(py::object lock) : lock_(std::move(lock)) { lock_.attr("acquire")(); }
    ~LockGuard() {
        try {
            lock_.attr("release")();
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("releasing a lock");
        }
    }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    py::object lock_;
};

// Core.is_ready: an engine is published and its run is registered.
bool engine_is_ready() {
    if (!core::engine_ready()) return false;
    return py::bool_(core::engine().attr("is_ready")());
}

void drop_oldest_beyond_limit(py::handle buffer) {
    Py_ssize_t n = PyList_Size(buffer.ptr());
    if (n < 0) throw py::error_already_set();
    if (n > kMaxWaitingRecords &&
        PyList_SetSlice(buffer.ptr(), 0, n - kMaxWaitingRecords, nullptr) != 0)
        throw py::error_already_set();
}

// The buffer's records, taken and emptied in one step: no Python code runs between the two, so
// a record appended by another thread lands in this batch or in the next one.
py::list take_buffer(py::handle buffer) {
    Py_ssize_t n = PyList_Size(buffer.ptr());
    if (n < 0) throw py::error_already_set();
    py::list batch = py::reinterpret_steal<py::list>(PyList_GetSlice(buffer.ptr(), 0, n));
    if (!batch || PyList_SetSlice(buffer.ptr(), 0, n, nullptr) != 0) throw py::error_already_set();
    return batch;
}

py::object flush_worker(py::object self) {
    LockGuard hold(self.attr("upload_lock"));
    py::object limit = diagnostics::test_context().attr("limits").attr("log_buffer_max_capacity");
    py::object capacity = self.attr("capacity");
    if (capacity < limit) self.attr("capacity") = capacity + py::int_(kCapacityStep);
    try {
        py::list batch = take_buffer(self.attr("buffer"));
        self.attr("sender")(batch);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        diagnostics::report_exception(e.value());
    }
    return py::none();
}

// Body of the one upload worker: runs upload steps while flushes keep asking for them.
py::object upload_loop(py::object self) {
    for (;;) {
        {
            LockGuard hold(self.attr("_worker_lock"));
            if (!self.attr("_pending").cast<bool>()) {
                self.attr("_worker") = py::none();
                return py::none();
            }
            self.attr("_pending") = false;
        }
        try {
            self.attr("flush_worker")();
        } catch (...) {
            LockGuard hold(self.attr("_worker_lock"));
            self.attr("_worker") = py::none();
            throw;
        }
    }
}

py::object flush(py::object self, py::object wait) {
    drop_oldest_beyond_limit(self.attr("buffer"));
    if (!engine_is_ready()) return py::none();
    if (py::bool_(wait)) {
        self.attr("flush_worker")();
        return py::none();
    }
    // Flushes that are not waited for share one worker, started again once it has ended.
    LockGuard hold(self.attr("_worker_lock"));
    self.attr("_pending") = true;
    if (self.attr("_worker").is_none()) {
        py::object thread = py::module_::import("threading")
                                .attr("Thread")(py::arg("target") = self.attr("_upload_loop"),
                                                py::arg("daemon") = false);
        self.attr("_worker") = thread;
        thread.attr("start")();
    }
    return py::none();
}

py::object send_records(py::object, py::object records) {
    py::object core = core::engine();
    if (py::object(core.attr("run")).is_none()) {
        PyErr_SetString(PyExc_AssertionError, "the engine has no registered run");
        throw py::error_already_set();
    }
    if (py::len(records) > 0) core.attr("run").attr("new_log")(records);
    return py::none();
}

py::object format_message(py::object self, py::object record) {
    auto time = py::module_::import("time");
    py::object elapsed = time.attr("time")() - self.attr("start_time");
    py::str head = py::str("[{}]:({})")
                       .format(record.attr("levelname"),
                               py::module_::import("builtins").attr("format")(elapsed, ".4f"));
    py::object text =
        py::module_::import("logging").attr("Formatter").attr("formatMessage")(self, record);
    py::object out = head + text;
    if (py::hasattr(record, "data"))
        out = out + py::str("\n") +
              py::module_::import("pprint").attr("pformat")(record.attr("data"));
    return out;
}

}  // namespace

void add_log_handlers(py::module_& m) {
    auto logging = py::module_::import("logging");
    py::object buffering = py::module_::import("logging.handlers").attr("BufferingHandler");
    py::object sender_class =
        pyutil::ClassBuilder(m, "RecordSender")
            .doc("Sends a batch of log records to the engine's registered run.")
            .def("__call__", &send_records, py::arg("records"))
            .build_into_module();
    pyutil::ClassBuilder(m, "BufferedHandler", py::make_tuple(buffering))
        .doc("Collects the engine's records and uploads them in growing batches.")
        .def("__init__",
             [buffering, sender_class](py::object self) {
                 py::object capacity =
                     diagnostics::test_context().attr("limits").attr("log_buffer_capacity");
                 buffering.attr("__init__")(self, capacity);
                 self.attr("flush_level") = py::module_::import("logging").attr("WARNING");
                 self.attr("sender") = sender_class();
                 self.attr("upload_lock") = py::module_::import("threading").attr("RLock")();
                 self.attr("_worker_lock") = py::module_::import("threading").attr("Lock")();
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
        .def("flush", &flush, py::arg("wait") = false)
        .def("flush_worker", &flush_worker)
        .def("_upload_loop", &upload_loop)
        .build_into_module();
    pyutil::ClassBuilder(m, "LogFormatter", py::make_tuple(logging.attr("Formatter")))
        .doc("Level name and seconds since the logger was loaded, then the record's named data.")
        .attr("start_time", py::module_::import("time").attr("time")())
        .def("formatMessage", &format_message, py::arg("record"))
        .build_into_module();
}

}  // namespace tolcore::utils
