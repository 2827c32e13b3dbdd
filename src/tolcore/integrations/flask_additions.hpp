// The routes and hooks that a save's run of a views module declares under the program's own
// Flask application or blueprint, imported from another module (`from web import app`, `from .
// import bp`): a serving application and a registered blueprint take no new route once the
// reload's scope has them act on scratch objects, so a route whose endpoint the live one does not
// serve refuses the save ("Flask route added: views.report."), which then comes with a restart,
// where it would otherwise be reported applied and never served; so does a hook that the serving
// application or registered blueprint does not hold ("Flask hook added: views.stamp."), which the
// application would never call, or Flask itself refuse with an AssertionError once the engine
// made the new function over the live module.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::integrations {

namespace py = pybind11;

// Marks `scratch` as the stand-in of the live application or blueprint `live` in a reload scope.
void mark_scratch(py::handle scratch, py::handle live);

// Refuses the save when `target` (a live application or blueprint, or a scratch one standing
// for it) is a serving application or a registered blueprint without a view of the route's
// endpoint: `endpoint` as given to the setup method (None: the view's name), `view` the function.
void refuse_route_not_served(py::handle target, py::handle endpoint, py::handle view);

// The same for `add_url_rule(rule, endpoint=None, view_func=None, ...)` called on `target` with
// these arguments.
// Refuses the save when `target` stands for a serving application or a registered blueprint that
// holds no hook of the module and name of `hook` among the hooks of its requests, templates and
// shell (a blueprint's also among those it records for its applications).
void refuse_hook_not_held(py::handle target, py::handle hook);

void refuse_url_rule_not_served(py::handle target, const py::args& args, const py::kwargs& kwargs);

}  // namespace tolcore::integrations
