#include "tolcore/utils/log_record.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/exclusive_span.hpp"
#include "tolcore/pyutil/imports.hpp"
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
    py::object thread = pyutil::make_thread(target, "tolvane-log-flush", true);
    logger.attr("flush_thread") = thread;
    if (!pyutil::ExclusivePass::defer([thread] { thread.attr("start")(); })) thread.attr("start")();
}

// The record's named fields: the caller's own mapping, or a new one when it gave none.
py::object fields_of(py::handle context) {
    if (context.is_none() || py::len(context) == 0) return py::dict();
    return py::reinterpret_borrow<py::object>(context);
}

void after_record(py::handle logger) {
    if (py::object(logger.attr("flush_thread")).is_none() && runtime_services::ordinary_run())
        start_background_flush(logger);
}

// The fields LogRecord takes from the moment it is made, set to those of `moment`.
void set_moment(py::handle record, const RecordMoment& moment) {
    py::object created = py::float_(moment.created);
    record.attr("created") = created;
    // LogRecord's own arithmetic for both.
    double whole = static_cast<double>(static_cast<long long>(moment.created));
    record.attr("msecs") =
        py::float_(static_cast<double>(static_cast<long long>((moment.created - whole) * 1000)));
    py::object start = pyutil::import_module("logging").attr("_startTime");
    record.attr("relativeCreated") = (created - start) * py::int_(1000);
    // A field the library's switches (logThreads, ...) left out stays out.
    auto set = [&](const char* name, py::object value) {
        if (!py::object(record.attr(name)).is_none()) record.attr(name) = value;
    };
    set("thread", py::int_(moment.thread));
    set("threadName", moment.thread_name);
    set("processName", moment.process_name);
    set("process", py::int_(moment.process));
}

// Logger.log's own steps for a caller known by its C++ location: its level check, the record
// (of `moment`, when it was taken earlier), its handlers.
void log_at_site(py::handle inner, py::handle level, py::handle msg, py::object data,
                 const CallSite& site, const RecordMoment* moment) {
    if (!pyutil::truth(inner.attr("isEnabledFor")(level))) return;
    py::dict extra;
    extra["data"] = std::move(data);
    py::object record =
        inner.attr("makeRecord")(inner.attr("name"), level, site.file, site.line, ascii_only(msg),
                                 py::tuple(), py::none(), site.function, extra, py::none());
    if (moment) set_moment(record, *moment);
    inner.attr("handle")(record);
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

bool below_level(py::handle logger, py::handle level) {
    py::object min_level =
        pyutil::require_new(PyObject_GetAttr(logger.ptr(), pyutil::name<"min_level">().ptr()));
    return pyutil::require(PyObject_RichCompareBool(level.ptr(), min_level.ptr(), Py_LT));
}

bool level_is_taken(py::handle logger, py::handle level) {
    if (below_level(logger, level)) return false;
    py::object inner = logger.attr(pyutil::name<"inner_logger">());
    if (inner.is_none()) return false;
    for (py::handle handler : inner.attr(pyutil::name<"handlers">()))
        if (pyutil::require(PyObject_RichCompareBool(
                py::object(handler.attr(pyutil::name<"level">())).ptr(), level.ptr(), Py_LE)))
            return true;
    return false;
}

void log_record(py::handle logger, py::handle level, py::handle msg, py::handle context,
                bool exc_info, const CallSite& site) {
    if (!level_is_taken(logger, level)) return;
    py::object data = fields_of(context);
    if (exc_info) data[py::str("traceback")] = anonymized_traceback();
    py::object inner = logger.attr("inner_logger");
    if (!inner.is_none()) {
        if (site.file) {
            log_at_site(inner, level, msg, std::move(data), site, nullptr);
        } else {
            // A Python caller: the inner logger's findCaller walks from its frame.
            py::dict extra;
            extra["data"] = data;
            CallSiteScope scope(&site);
            inner.attr("log")(level, ascii_only(msg), py::arg("extra") = extra);
        }
    }
    after_record(logger);
}

RecordMoment RecordMoment::now() {
    RecordMoment m;
    // time.time()'s own arithmetic: nanoseconds of the real-time clock, as a double of seconds.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    m.created = static_cast<double>(ns) / 1e9;
    m.thread = PyThread_get_thread_ident();
    m.thread_name = pyutil::import_module("threading").attr("current_thread")().attr("name");
    m.process_name = py::str("MainProcess");
    py::str mp_name("multiprocessing");
    if (PyObject* mp = PyImport_GetModule(mp_name.ptr())) {
        py::object multiprocessing = py::reinterpret_steal<py::object>(mp);
        try {
            m.process_name = multiprocessing.attr("current_process")().attr("name");
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
        }
    } else if (PyErr_Occurred()) {
        throw py::error_already_set();
    }
    m.process = static_cast<long>(getpid());
    return m;
}

KeptRecord keep_record(Severity severity, py::handle msg, py::handle context, bool exc_info,
                       const CallSite& site) {
    KeptRecord kept;
    kept.severity = severity;
    kept.msg = py::reinterpret_borrow<py::object>(msg);
    kept.context = py::reinterpret_borrow<py::object>(context);
    kept.exc_info = exc_info;
    if (exc_info) {
        PyObject *type, *value, *traceback;
        PyErr_GetExcInfo(&type, &value, &traceback);
        auto own = [](PyObject* o) {
            return o ? py::reinterpret_steal<py::object>(o) : py::object(py::none());
        };
        kept.exc_type = own(type);
        kept.exc_value = own(value);
        kept.exc_traceback = own(traceback);
    }
    kept.site = site;
    kept.moment = RecordMoment::now();
    return kept;
}

void hand_over_record(py::handle logger, const KeptRecord& kept) {
    py::handle level = log_level_of(kept.severity);
    if (!level_is_taken(logger, level)) return;
    py::object data = fields_of(kept.context);
    if (kept.exc_info)
        data[py::str("traceback")] =
            anonymized_traceback(kept.exc_type, kept.exc_value, kept.exc_traceback);
    py::object inner = logger.attr("inner_logger");
    if (!inner.is_none()) log_at_site(inner, level, kept.msg, data, kept.site, &kept.moment);
    after_record(logger);
}

}  // namespace tolcore::utils
