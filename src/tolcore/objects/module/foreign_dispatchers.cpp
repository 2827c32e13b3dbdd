#include "tolcore/objects/module/foreign_dispatchers.hpp"

#include <string_view>
#include <unordered_set>

#include "tolcore/compat.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/values/dispatch.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

namespace {

using pyutil::items_of;
using pyutil::values_of;

// The dispatcher behind `value` when it is a single-dispatch function of another module than
// the one whose namespace is `own` (whose registry the update of its own kind follows).
py::object foreign_dispatcher(py::handle value, py::handle own) {
    if (!PyFunction_Check(value.ptr())) return py::object();
    py::object dispatcher = dispatcher_of(value);
    if (!dispatcher) return py::object();
    py::object generic = own_attribute(dispatcher, pyutil::name<"__wrapped__">());
    if (generic && PyFunction_Check(generic.ptr()) &&
        PyFunction_GET_GLOBALS(generic.ptr()) == own.ptr())
        return py::object();
    return dispatcher;
}

// Whether a function was made by a call of another function (its code's qualified name goes
// through `<locals>`): what the program registered as it ran, never a statement of the text.
bool made_inside_a_function(py::handle function) {
    auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(function.ptr()));
    PyObject* qualname = compat::code_qualname(code);  // borrowed
    if (!PyUnicode_Check(qualname)) return true;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(qualname, &size);
    if (!text) throw py::error_already_set();
    return std::string_view(text, static_cast<size_t>(size)).find("<locals>") !=
           std::string_view::npos;
}

// The run's functions that a registry holds: what the run's statements registered there.
std::unordered_set<PyObject*> registered_by_run(py::handle dict, py::handle run) {
    std::unordered_set<PyObject*> found;
    for (py::handle implementation : values_of(dict)) {
        py::object function = implementation_function(implementation);
        if (function && PyFunction_GET_GLOBALS(function.ptr()) == run.ptr())
            found.insert(function.ptr());
    }
    return found;
}

// Whether `held`, the function behind `value`, is `function`.
bool holds(py::handle value, py::handle function) {
    py::object held = implementation_function(value);
    return held && held.is(function);
}

// Whether the live module's `function`, which an earlier run registered and this one did not
// register again, is left over from a statement that the saved text no longer has: the module
// binds it nowhere (at its top level or in a class body), or binds it at a place where the run's
// value is one that the run registered.
bool left_over(py::handle function, py::handle own, py::handle run,
               const std::unordered_set<PyObject*>& registered) {
    auto registered_run_value = [&](py::handle value) {
        py::object theirs = value ? implementation_function(value) : py::object();
        return theirs && registered.count(theirs.ptr()) != 0;
    };
    bool bound = false;
    for (py::handle item : items_of(own)) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        if (holds(pair[1], function)) {
            bound = true;
            if (registered_run_value(pyutil::dict_entry(run, pair[0]))) return true;
            continue;
        }
        if (!PyType_Check(pair[1].ptr())) continue;
        py::object body = attribute_mapping(pair[1]);
        if (!body || !PyDict_Check(body.ptr())) continue;
        for (py::handle member : items_of(body)) {
            py::tuple entry = py::reinterpret_borrow<py::tuple>(member);
            if (!holds(entry[1], function)) continue;
            bound = true;
            py::object run_class = pyutil::dict_entry(run, pair[0]);
            if (run_class && PyType_Check(run_class.ptr()) &&
                registered_run_value(own_attribute(run_class, entry[0])))
                return true;
        }
    }
    return !bound;
}

}  // namespace

void ForeignDispatchers::read(const Module& live) {
    read_.clear();
    py::object own = attribute_mapping(live.py_obj);
    if (!own || !PyDict_Check(own.ptr())) return;
    std::unordered_set<PyObject*> seen;
    auto add = [&](py::handle value) {
        py::object dispatcher = foreign_dispatcher(value, own);
        if (!dispatcher) return;
        py::object dict = registry_dict(dispatcher);
        if (!seen.insert(dict.ptr()).second) return;
        read_.push_back({dispatcher, dict, pyutil::require_new(PyDict_Copy(dict.ptr()))});
    };
    for_each_value_reached(own, add);
}

void ForeignDispatchers::drop_left_over(const Module& live, const Module& sandbox) {
    if (read_.empty()) return;
    py::object own = attribute_mapping(live.py_obj);
    py::object run = attribute_mapping(sandbox.py_obj);
    if (!own || !run || !PyDict_Check(own.ptr()) || !PyDict_Check(run.ptr())) return;
    for (const Registry& registry : read_) {
        const std::unordered_set<PyObject*> registered = registered_by_run(registry.dict, run);
        bool dropped = false;
        for (py::handle item : items_of(registry.dict)) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            // An entry that the run wrote, or that is new since the read, is no earlier run's.
            py::object before = pyutil::dict_entry(registry.entries, pair[0]);
            if (!before || !before.is(pair[1])) continue;
            py::object function = implementation_function(pair[1]);
            if (!function || PyFunction_GET_GLOBALS(function.ptr()) != own.ptr() ||
                made_inside_a_function(function) || !left_over(function, own, run, registered))
                continue;
            pyutil::require(PyDict_DelItem(registry.dict.ptr(), pair[0].ptr()));
            dropped = true;
        }
        if (dropped) registry.dispatcher.attr("_clear_cache")();
    }
}

void ForeignDispatchers::restore() {
    for (const Registry& registry : read_) {
        bool same = PyDict_Size(registry.dict.ptr()) == PyDict_Size(registry.entries.ptr());
        for (py::handle item : items_of(registry.entries)) {
            if (!same) break;
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            py::object now = pyutil::dict_entry(registry.dict, pair[0]);
            same = now && now.is(pair[1]);
        }
        if (same) continue;
        PyDict_Clear(registry.dict.ptr());
        pyutil::require(PyDict_Update(registry.dict.ptr(), registry.entries.ptr()));
        registry.dispatcher.attr("_clear_cache")();
    }
    read_.clear();
}

}  // namespace tolcore::objects
