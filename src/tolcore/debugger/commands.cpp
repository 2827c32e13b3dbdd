#include "tolcore/debugger/commands.hpp"

#include <string>
#include <vector>

#include "tolcore/debugger/backend.hpp"
#include "tolcore/debugger/breakpoint.hpp"
#include "tolcore/debugger/bridge.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/utils/common.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::debugger {

namespace {

constexpr double kInterval = 0.1;
constexpr double kWaitLimit = 5.0;
constexpr double kIdlePoll = 0.01;
// A stop request ends a wait at its next pass, a tenth of a second and one lookup later.
constexpr double kIdleLimit = 5.0;

// The back end's markers for what its tab-separated texts cannot carry (it turns them back).
constexpr const char* kNewLineMarker = "@_@NEW_LINE_CHAR@_@";
constexpr const char* kTabMarker = "@_@TAB_CHAR@_@";
// A hit condition that holds for the first hit only (the back end puts the count for @HIT@).
constexpr const char* kFirstHitOnly = "@HIT@ == 1";
// The names of the marks that `stop_only` gives a thread begin so.
constexpr const char* kStopMarkPrefix = "__zt_stop_";

// The thread object of a running thread, or None.
py::object thread_with_ident(py::handle ident) {
    for (py::handle thread : pyutil::import_module("threading").attr("enumerate")())
        if (py::object(thread.attr("ident")).equal(py::reinterpret_borrow<py::object>(ident)))
            return py::reinterpret_borrow<py::object>(thread);
    return py::none();
}

// The thread and the mark of a breakpoint that stops one thread once (`stop_only`), or None.
py::object stop_mark(py::handle record) {
    return py::getattr(record, "stop_mark", py::none());
}

// Whether the back end stopped at the breakpoint: the marked thread took its mark, or any
// thread passed a breakpoint for every thread.
bool was_hit(py::handle record, py::handle bp) {
    py::object mark = stop_mark(record);
    if (mark.is_none()) return pyutil::truth(bp.attr("_hit_count"));
    return !py::hasattr(mark[py::int_(0)], py::str(mark[py::int_(1)]));
}

py::str text_of(py::handle value) {
    return py::str(value);
}

bool holds_separator(const py::str& text) {
    for (const char* separator : {"\t", "\n", "\r"})
        if (pyutil::require(PySequence_Contains(text.ptr(), py::str(separator).ptr()))) return true;
    return false;
}

// A condition or an expression as one field: None stays the word None, as the back end reads it.
py::str escaped(py::handle value) {
    if (value.is_none()) return py::str("None");
    py::object text = py::str(value);
    text = text.attr("replace")("\r\n", kNewLineMarker);
    text = text.attr("replace")("\r", kNewLineMarker);
    text = text.attr("replace")("\n", kNewLineMarker);
    return text.attr("replace")("\t", kTabMarker);
}

// The record's file as the text sent; a path with a tab or a line break would be cut apart
// and read as other fields, so it is not sent at all.
py::str sendable_file(py::handle record) {
    py::str file = text_of(record.attr("file"));
    if (holds_separator(file))
        pyutil::raise(PyExc_ValueError,
                      "A breakpoint in a file whose path holds a tab or a line break cannot be "
                      "sent to the debugger");
    return file;
}

py::str joined(const std::vector<py::object>& fields) {
    py::list parts;
    for (const auto& field : fields) parts.append(text_of(field));
    return py::str("\t").attr("join")(parts);
}

// The id of a breakpoint the bridge sets: the IDE numbers its own from 0 up, so a negative one
// never replaces one of the user's breakpoints.
py::object own_id(py::handle record) {
    return py::int_(-py::cast<long long>(record.attr("line")));
}

py::str set_break_text(py::handle py_db, py::handle record) {
    py::str file = sendable_file(record);
    py::object line = record.attr("line");
    py::object func_name = record.attr("func_name");
    py::object policy = record.attr("suspend_policy");
    py::str condition = escaped(record.attr("condition"));
    py::str expression = escaped(record.attr("expression"));
    if (!backend::breakpoints_by_id(py_db))
        return joined(
            {py::str("python-line"), file, line, func_name, policy, condition, expression});
    // The hit condition is not unescaped by the back end: it is set on the breakpoint after.
    return joined({own_id(record), py::str("python-line"), file, line, func_name, condition,
                   expression, py::str("None"), record.attr("is_logpoint"), policy});
}

py::str remove_break_text(py::handle py_db, py::handle record) {
    py::str file = sendable_file(record);
    py::object id = record.attr("line");
    if (backend::breakpoints_by_id(py_db)) {
        py::object bp = find_breakpoint(record, py_db);
        id = py::getattr(bp, "breakpoint_id", id);
    }
    return joined({py::str("python-line"), file, id});
}

py::object find_in(py::handle record, py::handle py_db) {
    return record.attr("find_in")(py::arg("debugger") = py_db);
}

void thread_command(py::handle bridge, py::handle thread_id, const char* command, int seq) {
    py::object threads =
        backend::module("_pydevd_bundle.pydevd_utils").attr("get_non_pydevd_threads")();
    py::object id = py::none();
    for (py::handle thread : py::list(threads)) {
        if (py::object(thread.attr("ident")).equal(thread_id)) {
            id = thread.attr("__pydevd_id__");
            break;
        }
    }
    if (!pyutil::truth(id))
        pyutil::raise(PyExc_RuntimeError,
                      "Can't find thread with id " + std::string(py::str(thread_id)));
    backend::process_command(py_db(bridge), command, py::int_(seq), py::str(id),
                             /*db_by_keyword=*/true);
}

void send_breakpoint_command(py::handle db, const char* command, py::str text) {
    utils::FilteredStderr filtered;
    backend::process_command(db, command, py::str(""), text, /*db_by_keyword=*/false);
}

// Runs `clean_up` after `body` whether or not `body` failed; a failure of the clean-up after a
// failed body is logged, so the body's own error is the one that propagates.
template <typename Body, typename CleanUp>
void with_clean_up(Body&& body, CleanUp&& clean_up) {
    try {
        body();
    } catch (...) {
        try {
            clean_up();
        } catch (py::error_already_set& e) {
            py::dict fields;
            fields["error"] = e.type().attr("__name__");
            utils::log_error(py::str("Debugger clean-up failed"), fields);
        }
        throw;
    }
    clean_up();
}

// A breakpoint that suspends every thread passing its line: no log point, which only shows
// its message, and no condition or hit condition, which may let the thread pass.
bool always_stops(py::handle record) {
    return !pyutil::truth(record.attr("is_logpoint")) && !pyutil::truth(record.attr("condition")) &&
           !pyutil::truth(record.attr("hit_condition"));
}

// Whether a breakpoint of the user's stops the thread on its way from the body's start to the
// line. One on the line itself counts whatever it is: the temporary breakpoint cannot share its
// line (the back end keeps one breakpoint per line, and would drop the user's with it).
bool user_breakpoint_between(py::handle bridge, py::handle line, py::handle body_start,
                             py::handle file) {
    for (py::handle record : breakpoints_in(bridge)) {
        py::object at = record.attr("line");
        if (!(pyutil::require(PyObject_RichCompareBool(line.ptr(), at.ptr(), Py_GE)) &&
              pyutil::require(PyObject_RichCompareBool(at.ptr(), body_start.ptr(), Py_GE))))
            continue;
        if (!same_file(record.attr("file"), file)) continue;
        if (at.equal(line) || always_stops(record)) return true;
    }
    return false;
}

}  // namespace

void resume_thread(py::object bridge, py::object thread_id) {
    thread_command(bridge, thread_id, "CMD_THREAD_RUN", 1);
}

void step_return(py::object bridge, py::object thread_id) {
    thread_command(bridge, thread_id, "CMD_STEP_RETURN", 0);
}

void add_breakpoint(py::object bridge, py::object record) {
    py::object db = py_db(bridge);
    send_breakpoint_command(db, "CMD_SET_BREAK", set_break_text(db, record));
    py::object bp = find_in(record, db);
    bp.attr("hit_condition") = record.attr("hit_condition");
    bp.attr("condition") = record.attr("condition");
}

void add_breakpoints(py::object bridge, py::object records) {
    for (py::handle record : records) bridge.attr("add_breakpoint")(record);
}

void stop_only(py::object, py::object record, py::object thread_id) {
    // Unique among the marks of one process: a thread may carry the marks of two breakpoints.
    static unsigned long serial = 0;
    py::object thread = thread_with_ident(thread_id);
    if (thread.is_none()) return;
    py::str key(kStopMarkPrefix + std::to_string(++serial) + "__");
    py::setattr(thread, key, py::bool_(true));
    // A condition, which the back end takes with the breakpoint: a hit condition is set on the
    // breakpoint only after it exists, and a thread passing the line meanwhile would stop.
    record.attr("condition") =
        py::str("__import__('threading').current_thread().__dict__.pop('{}', False)").format(key);
    record.attr("hit_condition") = py::none();
    record.attr("stop_mark") = py::make_tuple(thread, key);
}

void drop_stops(py::object, py::object thread_id) {
    py::object thread = thread_with_ident(thread_id);
    if (thread.is_none()) return;
    py::dict marks = thread.attr("__dict__");
    py::str prefix(kStopMarkPrefix);
    // The keys taken whole first: popping changes the dictionary.
    for (py::handle key : py::list(marks.attr("keys")()))
        if (py::isinstance<py::str>(key) && pyutil::truth(key.attr("startswith")(prefix)))
            marks.attr("pop")(key, py::none());
}

void remove_breakpoint(py::object bridge, py::object record) {
    // A mark the thread did not take goes with its breakpoint.
    py::object mark = stop_mark(record);
    if (!mark.is_none())
        py::object(mark[py::int_(0)].attr("__dict__")).attr("pop")(mark[py::int_(1)], py::none());
    bool listed = false;
    for (py::handle set : breakpoints_in(bridge))
        if (record.equal(set)) listed = true;
    if (!listed) return;
    py::object db = py_db(bridge);
    send_breakpoint_command(db, "CMD_REMOVE_BREAK", remove_break_text(db, record));
}

void run_and_break_at(py::object bridge, py::object record) {
    // Elapsed time counts intervals; it is not read from a clock.
    double elapsed = 0.0;
    // A bridge marked busy already was marked by `stop_at` before it let the thread run: a stop
    // asked for since then is this wait's to honour.
    if (!pyutil::truth(bridge.attr("busy"))) bridge.attr("stop_requested") = false;
    bridge.attr("busy") = true;
    with_clean_up(
        [&] {
            py::object not_found = breakpoint_not_found();
            while (elapsed < kWaitLimit && !pyutil::truth(bridge.attr("stop_requested"))) {
                py::object bp;
                try {
                    bp = find_in(record, py_db(bridge));
                } catch (py::error_already_set& e) {
                    if (!e.matches(not_found)) throw;
                    elapsed += kInterval;
                    continue;
                }
                if (!pyutil::truth(bp) || was_hit(record, bp)) break;
                elapsed += kInterval;
                utils::sleep(py::float_(kInterval));
            }
        },
        [&] {
            bridge.attr("busy") = false;
            bridge.attr("stop_requested") = false;
        });
}

void wait_until_idle(py::object bridge) {
    if (!pyutil::truth(bridge.attr("busy"))) return;
    bridge.attr("stop_requested") = true;
    for (double waited = 0.0; pyutil::truth(bridge.attr("busy")); waited += kIdlePoll) {
        if (waited >= kIdleLimit) {
            utils::log_warning(py::str("A breakpoint wait did not end when asked to"));
            return;
        }
        utils::sleep(py::float_(kIdlePoll));
    }
}

void stop_at(py::object bridge, py::object line, py::object thread_id, py::object symbol) {
    py::object body_start = symbol.attr("span").attr("body_start_line");
    py::object file = symbol.attr("root").attr("path");
    bool kept = user_breakpoint_between(bridge, line, body_start, file);
    py::dict fields;
    fields["line"] = line;
    fields["thread_id"] = thread_id;
    utils::log_info(py::str("Run and break in line"), fields);
    py::kwargs temporary;
    temporary["file"] = file;
    temporary["line"] = line;
    temporary["func_name"] = symbol.attr("name");
    // It stops the thread once: the wait sees the hit only at its next look, and a thread
    // resumed sooner may pass the line again (`stop_only` makes the once that thread's).
    temporary["condition"] = py::none();
    temporary["expression"] = py::str("");
    temporary["hit_condition"] = py::str(kFirstHitOnly);
    py::object record = make_breakpoint(temporary);
    // A breakpoint of the user's between the body's start and the line stops the thread.
    if (kept) {
        bridge.attr("resume_thread")(thread_id);
        return;
    }
    // Another thread that runs the same function passes the line too: only this one stops.
    bridge.attr("stop_only")(record, thread_id);
    // The bridge is busy before the thread runs: new code that fails at once parks its frame
    // only after asking this wait to end (`wait_until_idle`), not while the wait is still to
    // begin, which would then sit out its whole limit.
    bridge.attr("stop_requested") = false;
    bridge.attr("busy") = true;
    bool waited = false;
    // The held thread runs on, and the temporary breakpoint goes, whatever fails on the way.
    with_clean_up(
        [&] {
            with_clean_up([&] { bridge.attr("add_breakpoint")(record); },
                          [&] { bridge.attr("resume_thread")(thread_id); });
            waited = true;
            bridge.attr("run_and_break_at")(record);
        },
        [&] {
            // The wait clears the mark itself; one that never began leaves it here.
            if (!waited) bridge.attr("busy") = false;
            bridge.attr("remove_breakpoint")(record);
        });
}

}  // namespace tolcore::debugger
