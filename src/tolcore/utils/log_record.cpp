#include "tolcore/utils/log_record.hpp"

#include <algorithm>
#include <iterator>

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/exclusive_span.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/threads.hpp"
#include "tolcore/utils/runtime_services.hpp"
#include "tolcore/utils/traceback_field.hpp"

namespace tolcore::utils {

namespace {

constexpr int kSeverityCount = 6;
constexpr const char* kSeverityNames[kSeverityCount] = {"DEBUG",   "INFO",  "MSG",
                                                        "WARNING", "ERROR", "CRITICAL"};
constexpr const char* kSeverityMethods[kSeverityCount] = {"debug",   "info",  "message",
                                                          "warning", "error", "critical"};

// The LogLevel members (leaked: they live as long as the interpreter), read on first need. Read
// again after every logger module made, since each package initialisation makes its own
// enumeration.
PyObject* levels[kSeverityCount] = {};

py::object ascii_only(py::handle msg) {
    if (PyUnicode_Check(msg.ptr()) && PyUnicode_IS_ASCII(msg.ptr()))
        return py::reinterpret_borrow<py::object>(msg);
    return msg.attr("encode")("ascii", "ignore").attr("decode")("ascii");
}

// The thread is stored before it starts: it clears the slot when it ends, and a slot set after
// that would keep a finished thread and stop every later background flush. Within an exclusive
// pass it starts when the pass ends (a start waits for the new thread to run).
void start_background_flush(py::handle logger) {
    py::object target = logger.attr("flush_in_background");
    py::object thread = pyutil::make_thread(target, {}, true);
    logger.attr("flush_thread") = thread;
    if (!pyutil::ExclusivePass::defer([thread] { thread.attr("start")(); })) thread.attr("start")();
}

}  // namespace

const char* severity_name(Severity severity) {
    return kSeverityNames[static_cast<int>(severity)];
}

const char* severity_method(Severity severity) {
    return kSeverityMethods[static_cast<int>(severity)];
}

void reset_log_levels() {
    for (PyObject*& level : levels) level = nullptr;
}

py::handle log_level_of(Severity severity) {
    if (!levels[0]) {
        // The enumeration and the service package it lives in come up now: a start that logs
        // nothing needs neither.
        PyObject* read[kSeverityCount];
        for (int i = 0; i < kSeverityCount; ++i)
            read[i] = runtime_services::log_level(kSeverityNames[i]).release().ptr();
        std::copy(std::begin(read), std::end(read), std::begin(levels));
    }
    return levels[static_cast<int>(severity)];
}

void log_record(py::handle logger, py::handle level, py::handle msg, py::handle context,
                bool exc_info, const CallSite& site) {
    py::object min_level =
        pyutil::require_new(PyObject_GetAttr(logger.ptr(), pyutil::name<"min_level">().ptr()));
    if (pyutil::require(PyObject_RichCompareBool(level.ptr(), min_level.ptr(), Py_LT))) return;

    py::object data = (context.is_none() || py::len(context) == 0)
                          ? py::object(py::dict())
                          : py::reinterpret_borrow<py::object>(context);
    if (exc_info) data[py::str("traceback")] = anonymized_traceback();
    py::object inner = logger.attr("inner_logger");
    if (!inner.is_none()) {
        py::dict extra;
        extra["data"] = data;
        CallSiteScope scope(&site);
        inner.attr("log")(level, ascii_only(msg), py::arg("extra") = extra);
    }
    if (py::object(logger.attr("flush_thread")).is_none() && runtime_services::ordinary_run())
        start_background_flush(logger);
}

}  // namespace tolcore::utils
