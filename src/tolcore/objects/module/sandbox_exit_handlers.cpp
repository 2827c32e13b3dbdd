#include "tolcore/objects/module/sandbox_exit_handlers.hpp"

#include <map>
#include <unordered_set>
#include <utility>

#include "tolcore/code_tools/code_objects.hpp"
#include "tolcore/compat.hpp"
#include "tolcore/objects/base/live_functions.hpp"
#include "tolcore/objects/base/partials.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

using Bound = std::unordered_set<PyObject*>;

// The values a namespace binds, by identity.
Bound values_of(py::handle ns) {
    Bound bound;
    PyObject *key, *value;
    Py_ssize_t at = 0;
    // No call into Python here: the borrowed items stay valid.
    while (PyDict_Next(ns.ptr(), &at, &key, &value)) bound.insert(value);
    return bound;
}

// Whether the namespace `ns` made `handler`: see the header.
bool of_namespace(py::handle handler, py::handle ns, const Bound& bound) {
    PyObject* h = handler.ptr();
    if (PyFunction_Check(h)) return PyFunction_GET_GLOBALS(h) == ns.ptr();
    if (PyMethod_Check(h))
        return bound.count(PyMethod_GET_SELF(h)) ||
               of_namespace(PyMethod_GET_FUNCTION(h), ns, bound);
    if (PyCFunction_Check(h)) {
        PyObject* self = PyCFunction_GET_SELF(h);
        return self && !PyModule_Check(self) && bound.count(self);
    }
    if (is_partial(handler)) return of_namespace(handler.attr("func"), ns, bound);
    return false;
}

std::string qualname_of(py::handle function) {
    py::object name = py::getattr(function, "__qualname__", py::none());
    return PyUnicode_Check(name.ptr()) ? name.cast<std::string>() : std::string();
}

// The form of a handler that `ns` made, by which the run's and the program's are counted: its
// kind and the qualified name of its function; empty for one of another namespace.
std::string form_of(py::handle handler, py::handle ns, const Bound& bound) {
    if (!of_namespace(handler, ns, bound)) return {};
    PyObject* h = handler.ptr();
    if (PyFunction_Check(h)) return "function " + qualname_of(handler);
    if (PyMethod_Check(h)) return "method " + qualname_of(PyMethod_GET_FUNCTION(h));
    if (PyCFunction_Check(h)) return "method " + qualname_of(handler);
    std::string inner = form_of(handler.attr("func"), ns, bound);
    return inner.empty() ? inner : "partial " + inner;
}

// Whether two registrations' keywords (a dictionary or None) are equal.
bool same_keywords(py::handle k, py::handle l) {
    // No keywords is None in one and may be an empty dictionary in the other.
    auto none = [](py::handle k) {
        return k.is_none() || (PyDict_Check(k.ptr()) && PyDict_GET_SIZE(k.ptr()) == 0);
    };
    return none(k) || none(l) ? none(k) && none(l) : user_values_equal(k, l);
}

// Whether two registrations call the same function with equal arguments.
bool same_registration(py::handle a, py::handle b) {
    auto first = py::reinterpret_borrow<py::tuple>(a);
    auto second = py::reinterpret_borrow<py::tuple>(b);
    py::handle f = first[0], g = second[0];
    bool same = is_partial(f) && is_partial(g) ? same_partial(f, g) : user_values_equal(f, g);
    return same && user_values_equal(first[1], second[1]) && same_keywords(first[2], second[2]);
}

// The function of a registration (exit_callbacks), borrowed.
PyObject* function_of(py::handle registration) {
    return PyTuple_GET_ITEM(registration.ptr(), 0);
}

bool same_entry(py::handle a, py::handle b) {
    auto first = py::reinterpret_borrow<py::tuple>(a);
    auto second = py::reinterpret_borrow<py::tuple>(b);
    return first[0].is(second[0]) && first[1].is(second[1]);
}

// The run's handler `handler` over the live namespace, or null where it cannot be made: a
// function the run's namespace binds is the live one of that name, one it does not is made
// anew over the live namespace, a method is the one of the live value of its object's name, a
// partial is one of the live function.
py::object over_live(py::handle handler, py::handle run_ns, py::handle live_ns) {
    PyObject* h = handler.ptr();
    auto live_value = [&](py::handle value) -> py::object {
        std::string name = pyutil::name_binding(run_ns, value);
        return name.empty() ? py::object() : pyutil::dict_entry(live_ns, py::str(name));
    };
    if (PyFunction_Check(h)) {
        if (PyFunction_GET_GLOBALS(h) != run_ns.ptr())
            return py::reinterpret_borrow<py::object>(handler);
        if (py::object live = live_value(handler))
            return PyFunction_Check(live.ptr()) ? live : py::object();
        return function_over(handler, live_ns);
    }
    if (PyMethod_Check(h) || PyCFunction_Check(h)) {
        py::handle self = PyMethod_Check(h) ? PyMethod_GET_SELF(h) : PyCFunction_GET_SELF(h);
        py::handle function = PyMethod_Check(h) ? PyMethod_GET_FUNCTION(h) : h;
        py::object live = live_value(self);
        if (!live) return py::object();
        py::object name = py::getattr(function, "__name__", py::none());
        if (!PyUnicode_Check(name.ptr())) return py::object();
        return py::getattr(live, name, py::none());
    }
    if (is_partial(handler)) {
        py::object function = over_live(handler.attr("func"), run_ns, live_ns);
        if (!function || function.is_none()) return py::object();
        py::handle partial_type(reinterpret_cast<PyObject*>(Py_TYPE(h)));
        return partial_type(function, *handler.attr("args"), **handler.attr("keywords"));
    }
    return py::object();
}

// Whether `live`, the program's handler, does what `fresh`, the run's of the same form, does:
// a function of the same code (code that only moved to other lines is the same) holding the
// same values, a method of the live value that the name of the run's object binds, a partial
// of such a function with equal arguments. One whose object no name binds counts as the same.
bool same_handler(py::handle live, py::handle fresh, py::handle run_ns, py::handle live_ns) {
    PyObject *l = live.ptr(), *f = fresh.ptr();
    if (PyFunction_Check(l) && PyFunction_Check(f)) {
        py::object code = live.attr("__code__"), new_code = fresh.attr("__code__");
        long shift = py::cast<long>(code.attr("co_firstlineno")) -
                     py::cast<long>(new_code.attr("co_firstlineno"));
        return values_equal(code, code_tools::moved_down(new_code, shift)) &&
               hold_same_values(live, fresh);
    }
    if ((PyMethod_Check(l) && PyMethod_Check(f)) ||
        (PyCFunction_Check(l) && PyCFunction_Check(f))) {
        py::handle self = PyMethod_Check(l) ? PyMethod_GET_SELF(l) : PyCFunction_GET_SELF(l);
        py::handle run_self = PyMethod_Check(f) ? PyMethod_GET_SELF(f) : PyCFunction_GET_SELF(f);
        std::string name = pyutil::name_binding(run_ns, run_self);
        if (name.empty()) return true;
        py::object bound = pyutil::dict_entry(live_ns, py::str(name));
        return bound && bound.is(self);
    }
    if (is_partial(live) && is_partial(fresh))
        return same_handler(live.attr("func"), fresh.attr("func"), run_ns, live_ns) &&
               user_values_equal(live.attr("args"), fresh.attr("args")) &&
               user_values_equal(live.attr("keywords"), fresh.attr("keywords"));
    return true;
}

// Registers `handler` with the registration's arguments; returns the registration made.
py::object register_handler(py::handle atexit, py::handle handler, const RunExitHandler& of) {
    py::tuple args = py::reinterpret_borrow<py::tuple>(of.args);
    if (of.kwargs.is_none())
        atexit.attr("register")(handler, *args);
    else
        atexit.attr("register")(handler, *args, **py::reinterpret_borrow<py::dict>(of.kwargs));
    py::list now = compat::exit_callbacks();
    for (Py_ssize_t i = py::len(now); i-- > 0;)
        if (function_of(now[i]) == handler.ptr()) return now[i];
    return py::object();
}

}  // namespace

ExitHandlersKept::ExitHandlersKept(py::object run_namespace,
                                   std::vector<RunExitHandler>& registered)
    : namespace_(std::move(run_namespace)), registered_(registered) {
    try {
        before_ = compat::exit_callbacks();
        noted_ = true;
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("reading the exit handlers before a save's run");
    }
}

ExitHandlersKept::~ExitHandlersKept() {
    py::error_scope in_flight;  // a failure of the run is still being raised
    try {
        py::object atexit = pyutil::loaded_module("atexit");
        if (!noted_ || !atexit || !PyDict_Check(namespace_.ptr())) return;
        py::list after = compat::exit_callbacks();
        Bound bound = values_of(namespace_);
        std::vector<bool> repeated(py::len(before_), false);
        for (py::handle entry : after) {
            bool kept = false;
            for (py::handle was : before_) kept = kept || same_entry(entry, was);
            if (kept) continue;
            py::tuple registration = py::reinterpret_borrow<py::tuple>(entry);
            py::handle handler = registration[0];
            if (of_namespace(handler, namespace_, bound)) {
                compat::remove_exit_callback(handler, registration[1]);
                RunExitHandler noted{{},
                                     py::reinterpret_borrow<py::object>(handler),
                                     {},
                                     registration[1],
                                     registration[2],
                                     namespace_};
                if (PyFunction_Check(handler.ptr()))
                    noted.name = pyutil::name_binding(namespace_, handler);
                if (noted.name.empty()) noted.form = form_of(handler, namespace_, bound);
                registered_.push_back(std::move(noted));
                continue;
            }
            for (size_t i = 0; i < repeated.size(); ++i) {
                if (repeated[i] || !same_registration(entry, before_[i])) continue;
                repeated[i] = true;
                compat::remove_exit_callback(handler, registration[1]);
                break;
            }
        }
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("taking back the exit handlers of a save's run");
    }
}

ExitHandlersChanged register_added_exit_handlers(py::handle live_namespace,
                                                 const std::vector<RunExitHandler>& registered) {
    ExitHandlersChanged changed;
    py::list& added = changed.added;
    if (registered.empty() || !PyDict_Check(live_namespace.ptr())) return changed;
    py::object atexit = pyutil::loaded_module("atexit");
    if (!atexit) return changed;
    py::list now = compat::exit_callbacks();
    Bound bound = values_of(live_namespace);
    // The program's registrations of each form, in their order.
    std::map<std::string, std::vector<py::handle>> held;
    std::map<std::string, size_t> seen;
    for (py::handle entry : now) {
        std::string form = form_of(function_of(entry), live_namespace, bound);
        if (!form.empty()) held[form].push_back(entry);
    }
    auto registered_now = [&](py::handle handler) {
        for (py::handle entry : now)
            if (function_of(entry) == handler.ptr()) return true;
        for (py::handle entry : added)
            if (function_of(entry) == handler.ptr()) return true;
        return false;
    };
    for (const RunExitHandler& run : registered) {
        py::object handler;
        if (!run.name.empty()) {
            handler = pyutil::dict_entry(live_namespace, py::str(run.name));
            if (!handler || !PyFunction_Check(handler.ptr()) || registered_now(handler)) continue;
            if (py::object made = register_handler(atexit, handler, run)) added.append(made);
            continue;
        }
        if (run.form.empty()) continue;
        size_t at = seen[run.form]++;
        const std::vector<py::handle>& program = held[run.form];
        // The program's registration of the form in the same place, where the save edited its
        // code or its arguments: made the save's, where it stands.
        if (at < program.size()) {
            auto entry = py::reinterpret_borrow<py::tuple>(program[at]);
            if (same_handler(entry[0], run.handler, run.run_namespace, live_namespace) &&
                user_values_equal(entry[1], run.args) && same_keywords(entry[2], run.kwargs))
                continue;
        }
        handler = over_live(run.handler, run.run_namespace, live_namespace);
        if (!handler || handler.is_none() || !PyCallable_Check(handler.ptr())) continue;
        if (at < program.size()) {
            auto entry = py::reinterpret_borrow<py::tuple>(program[at]);
            if (compat::replace_exit_callback(entry[0], entry[1], handler, run.args, run.kwargs))
                changed.replaced.append(
                    py::make_tuple(py::make_tuple(handler, run.args, run.kwargs), entry));
            continue;
        }
        if (py::object made = register_handler(atexit, handler, run)) added.append(made);
    }
    return changed;
}

void put_exit_handlers_back(ExitHandlersChanged& changed) noexcept {
    py::error_scope in_flight;
    for (py::handle entry : changed.added) {
        if (!PyTuple_Check(entry.ptr()) || PyTuple_GET_SIZE(entry.ptr()) < 2) continue;
        compat::remove_exit_callback(PyTuple_GET_ITEM(entry.ptr(), 0),
                                     PyTuple_GET_ITEM(entry.ptr(), 1));
    }
    // The program's registrations that the save's took the place of, in their places again.
    for (py::handle pair : changed.replaced) {
        py::handle made = PyTuple_GET_ITEM(pair.ptr(), 0), was = PyTuple_GET_ITEM(pair.ptr(), 1);
        compat::replace_exit_callback(
            PyTuple_GET_ITEM(made.ptr(), 0), PyTuple_GET_ITEM(made.ptr(), 1),
            PyTuple_GET_ITEM(was.ptr(), 0), PyTuple_GET_ITEM(was.ptr(), 1),
            PyTuple_GET_ITEM(was.ptr(), 2));
    }
    changed = ExitHandlersChanged();
}

}  // namespace tolcore::objects
