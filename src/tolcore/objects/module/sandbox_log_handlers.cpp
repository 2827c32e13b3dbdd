#include "tolcore/objects/module/sandbox_log_handlers.hpp"

#include <utility>

#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// The logger's own list of handlers (or of filters), or null when it keeps none of its own.
py::object list_of(py::handle logger, const char* name) {
    py::object list = own_attribute(logger, py::str(name));
    return list && PyList_CheckExact(list.ptr()) ? list : py::object();
}

py::object handlers_of(py::handle logger) {
    return list_of(logger, "handlers");
}

py::list copy_of(py::handle list) {
    return py::reinterpret_steal<py::list>(
        pyutil::require(PyList_GetSlice(list.ptr(), 0, PyList_GET_SIZE(list.ptr()))));
}

// The place of `value` in `list` by identity, or -1.
Py_ssize_t place_of(py::handle list, py::handle value) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i)
        if (PyList_GET_ITEM(list.ptr(), i) == value.ptr()) return i;
    return -1;
}

bool binds(const py::list& values, py::handle value) {
    return place_of(values, value) >= 0;
}

// Puts `value` in `list` at `place`.
void put(py::handle list, Py_ssize_t place, py::handle value) {
    pyutil::require(PyList_SetItem(list.ptr(), place, value.inc_ref().ptr()));
}

// Whether two handlers write to the same place: the same file name, else the same stream, else
// (a handler that keeps neither) whatever their class does.
bool same_place(py::handle kept, py::handle fresh) {
    for (const char* name : {"baseFilename", "stream"}) {
        py::object a = own_attribute(kept, py::str(name)), b = own_attribute(fresh, py::str(name));
        if (!a && !b) continue;
        if (!a || !b) return false;
        return a.is(b) || (PyUnicode_Check(a.ptr()) && user_values_equal(a, b));
    }
    return true;
}

// A filter may be a function (`log.addFilter(lambda record: ...)`): the run's is a repeat of
// the function of the same module and qualified name.
bool repeats(py::handle kept, py::handle fresh) {
    if (PyFunction_Check(kept.ptr()) || PyFunction_Check(fresh.ptr())) {
        if (!PyFunction_Check(kept.ptr()) || !PyFunction_Check(fresh.ptr())) return false;
        for (const char* name : {"__qualname__", "__module__"})
            if (!user_values_equal(kept.attr(name), fresh.attr(name))) return false;
        return true;
    }
    return same_type_name(kept, fresh) && same_place(kept, fresh);
}

// Takes out of the logger's list `name` what the run added that repeats what `before` held,
// each of those standing for one; returns the pairs (kept, repeat).
std::vector<std::pair<py::object, py::object>> take_out_repeats(py::handle logger, const char* name,
                                                                const py::list& before) {
    std::vector<std::pair<py::object, py::object>> taken;
    py::object list = list_of(logger, name);
    if (!list || before.empty()) return taken;
    std::vector<bool> paired(before.size(), false);
    for (py::handle fresh : copy_of(list)) {
        if (binds(before, fresh)) continue;  // the program's own
        for (size_t i = 0; i < paired.size(); ++i) {
            py::object kept = before[i];
            // One that the run removed (dictConfig does) has the run's in its place.
            if (paired[i] || place_of(list, kept) < 0 || !repeats(kept, fresh)) continue;
            paired[i] = true;
            Py_ssize_t place = place_of(list, fresh);
            if (place >= 0) pyutil::require(PySequence_DelItem(list.ptr(), place));
            taken.emplace_back(kept, py::reinterpret_borrow<py::object>(fresh));
            break;
        }
    }
    return taken;
}

}  // namespace

HandlersKept::HandlersKept(std::vector<RepeatedHandler>& repeats) : repeats_(repeats) {
    py::object logging = pyutil::loaded_module("logging");
    if (!logging) return;
    py::object logger_class = logging.attr("Logger");
    py::object loggers = logger_class.attr("manager").attr("loggerDict");
    py::list all;
    all.append(logging.attr("root"));
    if (PyDict_Check(loggers.ptr()))
        for (auto logger :
             py::reinterpret_steal<py::list>(pyutil::require(PyDict_Values(loggers.ptr()))))
            all.append(logger);
    auto* type = reinterpret_cast<PyTypeObject*>(logger_class.ptr());
    for (py::handle logger : all) {
        if (!PyObject_TypeCheck(logger.ptr(), type)) continue;  // a placeholder
        Noted noted{py::reinterpret_borrow<py::object>(logger), py::list(), py::list()};
        if (py::object handlers = handlers_of(logger)) noted.handlers = copy_of(handlers);
        if (py::object filters = list_of(logger, "filters")) noted.filters = copy_of(filters);
        // A logger without handlers or filters gets none that repeats one.
        if (!noted.handlers.empty() || !noted.filters.empty()) noted_.push_back(noted);
    }
}

HandlersKept::~HandlersKept() {
    if (noted_.empty()) return;
    py::error_scope in_flight;  // a failure of the run is still being raised
    try {
        for (Noted& noted : noted_) {
            for (auto& [kept, repeat] : take_out_repeats(noted.logger, "handlers", noted.handlers))
                repeats_.push_back({noted.logger, kept, repeat});
            take_out_repeats(noted.logger, "filters", noted.filters);
        }
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("taking back a logging handler that a save added again");
    }
}

std::vector<RepeatedHandler> put_rebound_handlers_in_place(
    py::handle live_namespace, const std::vector<RepeatedHandler>& repeats) {
    std::vector<RepeatedHandler> swaps;
    if (repeats.empty() || !PyDict_Check(live_namespace.ptr())) return swaps;
    auto values =
        py::reinterpret_steal<py::list>(pyutil::require(PyDict_Values(live_namespace.ptr())));
    for (const RepeatedHandler& repeat : repeats) {
        if (!binds(values, repeat.repeat) || binds(values, repeat.kept)) continue;
        py::object handlers = handlers_of(repeat.logger);
        if (!handlers || place_of(handlers, repeat.repeat) >= 0) continue;
        Py_ssize_t place = place_of(handlers, repeat.kept);
        if (place < 0) continue;
        put(handlers, place, repeat.repeat);
        swaps.push_back(repeat);
    }
    return swaps;
}

void put_program_handlers_back(const std::vector<RepeatedHandler>& swaps) noexcept {
    py::error_scope in_flight;
    for (const RepeatedHandler& swap : swaps) {
        try {
            py::object handlers = handlers_of(swap.logger);
            Py_ssize_t place = handlers ? place_of(handlers, swap.repeat) : -1;
            if (place >= 0) put(handlers, place, swap.kept);
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("putting a logging handler back after a rollback");
        }
    }
}

}  // namespace tolcore::objects
