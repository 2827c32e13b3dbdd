// The Flask integration (tolvane.tolcore.integrations.flask): `FlaskPlugin`, active once the
// program imports flask. When flask.app arrives it wraps the two servers that start a Flask
// application, werkzeug's `run_simple` (as werkzeug.serving and flask.cli name it: `app.run`
// and `flask run`) and waitress's `serve`: before the server runs, a page refresher starts for
// its port (and the open pages reload a second later when the setting asks); werkzeug's own
// reloader stays off, so the application is served in the engine's process
// (`app.run(debug=True)` too). Once a refresher exists, Flask's `finalize_request` is wrapped,
// so the responses Flask built carry the page script (web_framework.hpp says which). The jinja
// environments that Flask makes for its applications are recorded (weakly): a saved template
// (an `.html` file of the project) makes them forget what they compiled, and the pages reload.
//
// Its reload context makes `Flask.route` register nothing while it is entered, and Flask's other
// setup methods (`before_request`, `errorhandler`, ...) register on scratch applications on the
// entering thread, so that a views module that runs again in a reload's sandbox does not meet
// Flask's refusal of new routes and hooks after the first request, nor adds its hooks beside the
// live ones; the engine enters it around the sandbox run.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::integrations {

namespace py = pybind11;

// The module's body (the package declares it).
void flask_body(py::module_& m);
py::object flask_plugin_class();

}  // namespace tolcore::integrations
