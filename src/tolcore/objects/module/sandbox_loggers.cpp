#include "tolcore/objects/module/sandbox_loggers.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// Whether `logger` is disabled; a logger whose flag cannot be read counts as disabled, and is
// left alone.
bool is_disabled(py::handle logger) {
    try {
        return pyutil::truth(logger.attr("disabled"));
    } catch (py::error_already_set&) {
        return true;
    }
}

}  // namespace

LoggersKept::LoggersKept() {
    py::object logging = pyutil::loaded_module("logging");
    if (!logging) return;
    py::object loggers = logging.attr("Logger").attr("manager").attr("loggerDict");
    if (!PyDict_Check(loggers.ptr())) return;
    py::object logger_class = logging.attr("Logger");
    // A snapshot: the run adds loggers to the dictionary.
    py::list all = py::reinterpret_steal<py::list>(PyDict_Values(loggers.ptr()));
    for (py::handle logger : all)
        if (py::isinstance(logger, logger_class) && !is_disabled(logger)) enabled_.append(logger);
}

LoggersKept::~LoggersKept() {
    if (enabled_.empty()) return;
    py::error_scope in_flight;  // a failure of the run is still being raised
    for (py::handle logger : enabled_) {
        if (!is_disabled(logger)) continue;
        try {
            logger.attr("disabled") = false;
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("enabling a logger again after a save");
        }
    }
}

}  // namespace tolcore::objects
