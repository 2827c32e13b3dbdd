#include "tolcore/integrations/flask_additions.hpp"

#include <array>

#include "tolcore/core/errors.hpp"
#include "tolcore/integrations/held_members.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/utils/anonymizer.hpp"

namespace tolcore::integrations {

namespace {

constexpr const char* kScratchOf = "_tolvane_scratch_of";

py::object live_of(py::handle target) {
    return py::getattr(target, kScratchOf, target);
}

// The endpoint Flask gives a view: the one named, else the view's own name.
py::object endpoint_of(py::handle endpoint, py::handle view) {
    if (endpoint && !endpoint.is_none()) return py::reinterpret_borrow<py::object>(endpoint);
    if (!view || view.is_none()) return py::none();
    return py::getattr(view, "__name__", py::none());
}

// A cell of the function `fn` closes over by the name `name`; null when it has none.
py::object closed_over(py::handle fn, const char* name) {
    py::object code = py::getattr(fn, "__code__", py::none());
    py::object closure = py::getattr(fn, "__closure__", py::none());
    if (code.is_none() || closure.is_none()) return py::object();
    py::tuple names = code.attr("co_freevars");
    py::tuple cells = py::reinterpret_borrow<py::tuple>(closure);
    for (size_t i = 0; i < names.size() && i < cells.size(); ++i) {
        if (!py::str(names[i]).equal(py::str(name))) continue;
        PyObject* value = PyCell_Get(cells[i].ptr());
        if (!value) {
            PyErr_Clear();  // an empty cell
            return py::object();
        }
        return py::reinterpret_steal<py::object>(value);
    }
    return py::object();
}

// Whether a registered blueprint has a route of `endpoint`: its routes are the functions it
// records for the applications it is registered on, each closing over the arguments of its
// `add_url_rule` (`lambda s: s.add_url_rule(rule, endpoint, view_func, ...)`).
bool blueprint_has_endpoint(py::handle blueprint, py::handle endpoint) {
    for (py::handle deferred : py::list(blueprint.attr("deferred_functions"))) {
        py::object given = closed_over(deferred, "endpoint");
        py::object view = closed_over(deferred, "view_func");
        if (!given && !view) continue;
        py::object own = endpoint_of(given ? given : py::none(), view ? view : py::none());
        if (!own.is_none() && own.equal(endpoint)) return true;
    }
    return false;
}

bool is_application(py::handle value) {
    return instance_of_loaded(value, "flask.app", "Flask");
}

// An application that has handled a request, or a blueprint registered on an application: the
// live objects that take no more setup. An application that serves nothing yet, and a blueprint
// that the new text makes itself, are the held kinds' to judge.
bool set_up(py::handle live) {
    if (is_application(live))
        return pyutil::truth(py::getattr(live, "_got_first_request", py::bool_(false)));
    return instance_of_loaded(live, "flask.blueprints", "Blueprint") &&
           pyutil::truth(py::getattr(live, "_got_registered_once", py::bool_(false)));
}

// False only where it can be told: a set-up application or blueprint without a view of
// `endpoint`.
bool serves_endpoint(py::handle live, py::handle endpoint) {
    if (endpoint.is_none() || !set_up(live)) return true;
    if (!is_application(live)) return blueprint_has_endpoint(live, endpoint);
    py::object views = live.attr("view_functions");
    return pyutil::require(PySequence_Contains(views.ptr(), endpoint.ptr())) != 0;
}

// The hooks of an application or a blueprint, by the attribute that lists them (a list, or lists
// by blueprint, code and class).
constexpr std::array<const char*, 10> kHookLists{
    "before_request_funcs",        "after_request_funcs",      "teardown_request_funcs",
    "template_context_processors", "url_value_preprocessors",  "url_default_functions",
    "teardown_appcontext_funcs",   "shell_context_processors", "before_first_request_funcs",
    "error_handler_spec"};

bool same_definition(py::handle held, py::handle hook) {
    for (const char* name : {"__module__", "__qualname__"}) {
        py::object mine = py::getattr(hook, name, py::none());
        if (mine.is_none() || !py::getattr(held, name, py::none()).equal(mine)) return false;
    }
    return true;
}

// The hook that a blueprint records for its applications (`record_once(lambda s:
// s.app.before_request_funcs.setdefault(None, []).append(f))`, its wrapper naming the lambda).
py::object recorded_hook(py::handle deferred) {
    py::object inner = py::getattr(deferred, "__wrapped__", py::none());
    py::object hook = closed_over(inner.is_none() ? deferred : inner, "f");
    return hook ? hook : py::object(py::none());
}

// Whether `value` is a function of the module and name of `hook`, or a list or dictionary that
// holds one, at any depth (the error handlers go by blueprint, code and class).
bool found_in(py::handle value, py::handle hook, int depth = 0) {
    if (depth > 4) return false;
    if (PyDict_Check(value.ptr())) {
        for (auto item : py::reinterpret_borrow<py::dict>(value))
            if (found_in(item.second, hook, depth + 1)) return true;
        return false;
    }
    if (PyList_Check(value.ptr())) {
        for (py::handle item : py::list(py::reinterpret_borrow<py::list>(value)))
            if (found_in(item, hook, depth + 1)) return true;
        return false;
    }
    return same_definition(value, hook);
}

// Whether the application or blueprint `owner` holds a hook of the module and name of `hook`.
bool holds_hook(py::handle owner, py::handle hook) {
    if (py::object deferred = py::getattr(owner, "deferred_functions", py::none());
        !deferred.is_none())
        for (py::handle recorded : py::list(deferred)) {
            py::object held = recorded_hook(recorded);
            if (!held.is_none() && same_definition(held, hook)) return true;
        }
    for (const char* list_name : kHookLists) {
        py::object listed = py::getattr(owner, list_name, py::none());
        if (!listed.is_none() && found_in(listed, hook)) return true;
    }
    if (!is_application(owner)) return false;
    py::object environment = owner.attr("jinja_env");
    for (const char* table : {"filters", "tests", "globals"})
        if (found_in(py::dict(environment.attr(table)), hook)) return true;
    return false;
}

py::str dotted_name(py::handle view) {
    py::object module = py::getattr(view, "__module__", py::none());
    py::object qualname = py::getattr(view, "__qualname__", py::none());
    if (module.is_none() || qualname.is_none()) return py::str(py::repr(view));
    return py::str(module) + py::str(".") + py::str(qualname);
}

[[noreturn]] void refuse_addition(const char* reason, py::handle function) {
    py::str name = dotted_name(function);
    py::dict info;
    info["reason"] = reason;
    info["member"] = utils::anonymize_dotted(name);
    core::raise_reload_failure(info, name);
}

}  // namespace

void mark_scratch(py::handle scratch, py::handle live) {
    py::setattr(scratch, kScratchOf, live);
}

void refuse_hook_not_held(py::handle target, py::handle hook) {
    py::object live = live_of(target);
    if (set_up(live) && !holds_hook(live, hook)) refuse_addition("Flask hook added", hook);
}

void refuse_route_not_served(py::handle target, py::handle endpoint, py::handle view) {
    if (!serves_endpoint(live_of(target), endpoint_of(endpoint, view)))
        refuse_addition("Flask route added", view);
}

void refuse_url_rule_not_served(py::handle target, const py::args& args, const py::kwargs& kwargs) {
    auto given = [&](const char* keyword, size_t position) -> py::object {
        if (kwargs.contains(keyword)) return kwargs[keyword];
        return args.size() > position ? py::object(args[position]) : py::object(py::none());
    };
    py::object view = given("view_func", 2);
    if (view.is_none()) return;
    refuse_route_not_served(target, given("endpoint", 1), view);
}

}  // namespace tolcore::integrations
