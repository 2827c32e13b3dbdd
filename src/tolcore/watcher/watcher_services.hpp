// What file watching needs of the engine core, in one seam: its internal-error guard and the
// reporting of internal errors (crash report, "Tolcore Error" with the traceback, the notice),
// with the engine's own InternalError. Everything else in the watcher reaches the engine only
// through what it is given (the engine object's `root`, `config` and `source_index`, the
// callbacks).
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace tolcore::watcher::services {

namespace py = pybind11;

// The engine's ReloadSuperseded: raised into the reload thread when a newer save of the file
// whose new code it runs arrives.
py::object reload_superseded_class();

// Reports `error` as an internal error of the engine; raises nothing.
void report_internal(const py::error_already_set& error);

// True for an InternalError: an error that a guard has reported already.
bool is_internal_error(const py::error_already_set& error);

// Reports `error` and throws InternalError wrapping it.
[[noreturn]] void raise_internal(const py::error_already_set& error);

// The engine's internal-error guard, entered without arguments: an exception of the
// Exception family escaping `body` is reported and raised again as InternalError wrapping it;
// an InternalError (reported already) and exceptions outside the family pass unchanged.
template <typename F>
decltype(auto) internal_guard(F&& body) {
    try {
        return std::forward<F>(body)();
    } catch (py::error_already_set& e) {
        if (is_internal_error(e) || !e.matches(PyExc_Exception)) throw;
        raise_internal(e);
    }
}

// Runs `body` at the end of a chain where nothing may stop watching for good (the observer's
// dispatch, one path of a merge pass): an Exception-family error is reported unless a guard has
// reported it already, and swallowed. Returns whether `body` completed.
template <typename F>
bool reported_and_dropped(F&& body) {
    try {
        std::forward<F>(body)();
        return true;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        if (!is_internal_error(e)) report_internal(e);
        return false;
    }
}

}  // namespace tolcore::watcher::services
