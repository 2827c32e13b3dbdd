#include "tolcore/integrations/flask.hpp"

#include <strings.h>

#include <array>
#include <string>
#include <string_view>

#include "tolcore/integrations/flask_additions.hpp"
#include "tolcore/integrations/flask_application.hpp"
#include "tolcore/integrations/flask_blueprint.hpp"
#include "tolcore/integrations/package.hpp"
#include "tolcore/integrations/plugin.hpp"
#include "tolcore/integrations/web_framework.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/utils/common.hpp"

namespace tolcore::integrations {

namespace {

py::module_ flask_integration() {
    return integrations_module("flask");
}

// The port a server function was given: its keyword, else its second positional argument.
py::object given_port(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    py::handle keyword = keyword_argument(args, nargs, kwnames, "port");
    if (keyword && pyutil::truth(keyword)) return py::reinterpret_borrow<py::object>(keyword);
    if (nargs > 1) return py::reinterpret_borrow<py::object>(args[1]);
    return py::none();
}

// run_simple(hostname, port, application, use_reloader=False, ...), with its reloader off:
// werkzeug's reloader (`app.run(debug=True)`, `flask run --debug`) would serve from a child
// process of its own, without the engine, and start it anew at each save, the program's state
// lost, while the engine applies the save to a process that serves nothing.
PyObject* run_simple_wrapper(PyObject* data, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    return pyutil::fast_call([&]() -> PyObject* {
        prepare_page_reloading(wrapper_plugin(data), given_port(args, nargs, kwnames), 1.0);
        constexpr Py_ssize_t kReloaderAt = 3;
        py::list positional;
        for (Py_ssize_t i = 0; i < nargs; ++i)
            positional.append(i == kReloaderAt ? py::bool_(false)
                                               : py::reinterpret_borrow<py::object>(args[i]));
        py::dict keywords;
        py::tuple names = kwnames ? py::reinterpret_borrow<py::tuple>(kwnames) : py::tuple();
        for (size_t i = 0; i < names.size(); ++i)
            keywords[names[i]] = py::reinterpret_borrow<py::object>(args[nargs + i]);
        if (nargs <= kReloaderAt) keywords["use_reloader"] = false;
        return wrapper_replaced(data)(*py::tuple(positional), **keywords).release().ptr();
    });
}

// serve(app, port=..., ...): waitress takes the port as a text too.
PyObject* serve_wrapper(PyObject* data, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    return pyutil::fast_call([&]() -> PyObject* {
        py::object port = given_port(args, nargs, kwnames);
        py::object number = py::reinterpret_steal<py::object>(PyNumber_Long(port.ptr()));
        if (!number) PyErr_Clear();
        prepare_page_reloading(wrapper_plugin(data), number ? number : py::none(), 1.0);
        return call_replaced(data, args, nargs, kwnames);
    });
}

// The headers of a response that decide on the script, read in one pass over its (name, value)
// pairs: the first Content-Type, as a lookup gives it, and whether it carries Content-Encoding
// and Content-Length.
struct PageHeaders {
    py::object content_type = py::none();
    bool encoded = false;
    bool sized = false;
};

bool is_header(py::handle name, std::string_view wanted) {
    Py_ssize_t size = 0;
    const char* text =
        PyUnicode_Check(name.ptr()) ? PyUnicode_AsUTF8AndSize(name.ptr(), &size) : nullptr;
    if (!text) {
        PyErr_Clear();
        return false;
    }
    return static_cast<std::size_t>(size) == wanted.size() &&
           strncasecmp(text, wanted.data(), wanted.size()) == 0;
}

PageHeaders read_headers(py::handle headers) {
    PageHeaders found;
    for (py::handle item : headers) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        py::handle name = pair[0];
        if (found.content_type.is_none() && is_header(name, "content-type"))
            found.content_type = pair[1];
        else if (is_header(name, "content-encoding"))
            found.encoded = true;
        else if (is_header(name, "content-length"))
            found.sized = true;
    }
    return found;
}

// Gives the response Flask built the page script, when it is a page for this machine.
void add_page_script(py::handle refresher, py::handle response) {
    py::object response_class = pyutil::import_module("flask.app").attr("Response");
    if (!py::isinstance(response, response_class)) return;
    if (pyutil::truth(response.attr("is_streamed")) ||
        pyutil::truth(response.attr("direct_passthrough")))
        return;
    py::object headers = response.attr("headers");
    PageHeaders found = read_headers(headers);
    if (media_type(found.content_type) != "text/html" || found.encoded) return;
    py::object request = pyutil::import_module("flask").attr("request");
    if (!is_loopback_client(request.attr("remote_addr"))) return;
    std::string named = charset_parameter(found.content_type);
    py::object charset = named.empty() ? py::object(response.attr("charset")) : py::str(named);
    py::object page = page_with_script(refresher, response.attr("get_data")(), charset);
    if (page.is_none()) return;
    response.attr("set_data")(page);
    // set_data keeps the length right itself unless the response asks it not to.
    if (found.sized && !pyutil::truth(response.attr("automatically_set_content_length")))
        headers["Content-Length"] = py::str(py::int_(py::len(page)));
}

// finalize_request(self, rv, from_error_handler=False) -> the response
PyObject* response_wrapper(PyObject* data, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    return pyutil::fast_call([&]() -> PyObject* {
        py::object response = pyutil::require_new(call_replaced(data, args, nargs, kwnames));
        py::object refresher = wrapper_plugin(data).attr("page_refresher");
        if (!pyutil::truth(refresher)) return response.release().ptr();
        try {
            add_page_script(refresher, response);
        } catch (py::error_already_set& e) {
            // The page goes out as the application made it.
            if (!e.matches(PyExc_Exception)) throw;
        }
        return response.release().ptr();
    });
}

void patch_server(py::handle self, const char* module_name, const char* function,
                  pyutil::FastMethodImpl impl) {
    py::object module;
    try {
        module = pyutil::import_module(module_name);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_ImportError)) return;
        throw;
    }
    py::object wrapper =
        make_wrapper(flask_integration(), function, impl, self, module.attr(function));
    utils::patch_attribute(module, py::str(function), wrapper);
}

void inject_page_script(py::handle self) {
    web_framework_plugin_class().attr("inject_page_script")(self);
    py::object flask_class = pyutil::import_module("flask.app").attr("Flask");
    py::object current = flask_class.attr("__dict__").attr("get")("finalize_request");
    // One wrapper per plug-in: it reads the refresher at each response.
    if (is_wrapper_of(current, self)) return;
    py::setattr(flask_class, "finalize_request",
                make_wrapper(flask_integration(), "finalize_request", &response_wrapper, self,
                             flask_class.attr("finalize_request")));
}

// create_jinja_environment(self) -> the application's jinja environment, which the plug-in
// records (weakly) for the template saves.
PyObject* environment_wrapper(PyObject* data, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
    return pyutil::fast_call([&]() -> PyObject* {
        py::object environment = pyutil::require_new(call_replaced(data, args, nargs, kwnames));
        try {
            wrapper_plugin(data).attr("environments").attr("add")(environment);
        } catch (py::error_already_set& e) {
            // An environment of the application's own that takes no weak reference.
            if (!e.matches(PyExc_TypeError)) throw;
        }
        return environment.release().ptr();
    });
}

void record_environments(py::handle self) {
    py::object flask_class = pyutil::import_module("flask.app").attr("Flask");
    py::object current = flask_class.attr("__dict__").attr("get")("create_jinja_environment");
    if (current.is_none() || is_wrapper_of(current, self)) return;
    utils::patch_attribute(flask_class, py::str("create_jinja_environment"),
                           make_wrapper(flask_integration(), "create_jinja_environment",
                                        &environment_wrapper, self, current));
}

// A saved template: jinja keeps what it compiled of it and, unless the application asks it to
// look (debug mode, TEMPLATES_AUTO_RELOAD), never reads the file again. Each application's
// environment forgets what it compiled, so the next render reads the saved text, as a fresh
// start does; then the open pages reload.
void on_other_modified(py::handle self, py::handle) {
    for (py::handle environment : py::list(self.attr("environments"))) {
        py::object cache = py::getattr(environment, "cache", py::none());
        if (!cache.is_none()) cache.attr("clear")();
    }
    py::object refresher = self.attr("page_refresher");
    if (pyutil::truth(refresher)) refresher.attr("reload")();
}

// Flask.route(self, rule, **options) while a reload context is entered: the decorator gives the
// view back unchanged, unless the application serves and has no view of its endpoint.
PyObject* no_route(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return pyutil::fast_call([&]() -> PyObject* {
        py::object application =
            nargs > 0 ? py::reinterpret_borrow<py::object>(args[0]) : py::object(py::none());
        py::handle given = keyword_argument(args, nargs, kwnames, "endpoint");
        py::object endpoint = given ? py::reinterpret_borrow<py::object>(given) : py::none();
        return py::cpp_function(
                   [application, endpoint](py::object view) {
                       refuse_route_not_served(application, endpoint, view);
                       return view;
                   },
                   py::name("decorator"))
            .release()
            .ptr();
    });
}

// The setup methods that a module's top level calls on an application or a blueprint it imports
// (`@app.before_request`, `@app.errorhandler(404)`, `@bp.route("/")` with `bp` from the package's
// `__init__`). A serving application refuses them (AssertionError once it has handled a
// request), a registered blueprint warns at each one and records the new text's functions
// beside the live ones, and an application that serves nothing yet would take those functions
// beside the live ones, which keep their place and take the new code. An application's `route`
// registers nothing (hold_routes); its HTTP method shortcuts, setup methods themselves, call it.
//
// Each with the classes that have it and where it takes the hook it registers, checked against
// the live object's own (flask_additions.hpp): its first argument (`@app.after_request`,
// `add_template_filter(f)`), its second (`register_error_handler(404, f)`), or the decorator it
// returns (`@app.errorhandler(404)`, `@bp.app_template_filter("shout")`).
enum class HookForm { none, first, second, decorator };
enum Owners : unsigned { kApplication = 1, kBlueprint = 2, kBoth = kApplication | kBlueprint };
struct SetupMethod {
    const char* name;
    Owners owners;
    HookForm form;
};
constexpr std::array<SetupMethod, 43> kSetupMethods{{
    {"route", kBlueprint, HookForm::none},
    {"get", kBoth, HookForm::none},
    {"post", kBoth, HookForm::none},
    {"put", kBoth, HookForm::none},
    {"delete", kBoth, HookForm::none},
    {"patch", kBoth, HookForm::none},
    {"add_url_rule", kBoth, HookForm::none},
    {"endpoint", kBoth, HookForm::none},
    {"before_request", kBoth, HookForm::first},
    {"after_request", kBoth, HookForm::first},
    {"teardown_request", kBoth, HookForm::first},
    {"context_processor", kBoth, HookForm::first},
    {"url_value_preprocessor", kBoth, HookForm::first},
    {"url_defaults", kBoth, HookForm::first},
    {"errorhandler", kBoth, HookForm::decorator},
    {"register_error_handler", kBoth, HookForm::second},
    {"register_blueprint", kBoth, HookForm::none},
    {"template_filter", kApplication, HookForm::decorator},
    {"add_template_filter", kApplication, HookForm::first},
    {"template_test", kApplication, HookForm::decorator},
    {"add_template_test", kApplication, HookForm::first},
    {"template_global", kApplication, HookForm::decorator},
    {"add_template_global", kApplication, HookForm::first},
    {"before_first_request", kApplication, HookForm::first},
    {"teardown_appcontext", kApplication, HookForm::first},
    {"shell_context_processor", kApplication, HookForm::first},
    {"record", kBlueprint, HookForm::none},
    {"record_once", kBlueprint, HookForm::none},
    {"app_template_filter", kBlueprint, HookForm::decorator},
    {"add_app_template_filter", kBlueprint, HookForm::first},
    {"app_template_test", kBlueprint, HookForm::decorator},
    {"add_app_template_test", kBlueprint, HookForm::first},
    {"app_template_global", kBlueprint, HookForm::decorator},
    {"add_app_template_global", kBlueprint, HookForm::first},
    {"before_app_request", kBlueprint, HookForm::first},
    {"before_app_first_request", kBlueprint, HookForm::first},
    {"after_app_request", kBlueprint, HookForm::first},
    {"teardown_app_request", kBlueprint, HookForm::first},
    {"app_context_processor", kBlueprint, HookForm::first},
    {"app_errorhandler", kBlueprint, HookForm::decorator},
    {"app_url_value_preprocessor", kBlueprint, HookForm::first},
    {"app_url_defaults", kBlueprint, HookForm::first},
    {"register", kBlueprint, HookForm::none},
}};

// The application or blueprint that stands for `target` while a reload's new text runs: one per
// object and scope, serving nothing and registered nowhere, so that each setup method answers as
// Flask answers (the function, a decorator, Flask's own errors) and what it registers is dropped
// with the scope. An application is made without a static folder, whose route Flask's
// constructor would register through the patched method.
py::object scratch_of(py::handle cls, bool application, py::dict& scratch, py::handle target) {
    if (scratch.contains(target)) return scratch[target];
    for (auto item : scratch)
        if (item.second.is(target)) return py::reinterpret_borrow<py::object>(target);
    py::object root = py::getattr(target, "root_path", py::none());
    py::object made =
        application
            ? cls(py::str("tolvane_scratch"), py::arg("static_folder") = py::none(),
                  py::arg("root_path") = root,
                  py::arg("instance_path") = py::getattr(target, "instance_path", py::none()))
            : cls(target.attr("name"), target.attr("import_name"), py::arg("root_path") = root);
    mark_scratch(made, target);
    scratch[target] = made;
    return made;
}

// The setup methods of `cls` (an application's or a blueprint's) made to act on scratch objects
// when the reload's thread calls them; the program's threads reach the live ones as before. What
// the class's namespace held under each name is recorded in `held` (None: a base class
// answered) before it changes.
void redirect_setup_methods(py::handle cls, bool application, py::list& held) {
    const unsigned long reloading = PyThread_get_thread_ident();
    py::dict scratch;
    py::object own = cls.attr("__dict__");
    py::object type = py::reinterpret_borrow<py::object>(cls);
    for (const SetupMethod& method : kSetupMethods) {
        if (!(method.owners & (application ? kApplication : kBlueprint))) continue;
        const char* name = method.name;
        py::object original = py::getattr(cls, name, py::none());
        if (original.is_none()) continue;
        held.append(py::make_tuple(type, py::str(name), own.attr("get")(name)));
        const bool adds_route = std::string_view(name) == "add_url_rule";
        const HookForm form = method.form;
        py::cpp_function redirected(
            [original, reloading, scratch, type, application, adds_route, form](
                py::object target, py::args args, py::kwargs kwargs) mutable {
                if (PyThread_get_thread_ident() != reloading)
                    return original(target, *args, **kwargs);
                if (adds_route) refuse_url_rule_not_served(target, args, kwargs);
                if (form == HookForm::first && args.size() >= 1)
                    refuse_hook_not_held(target, args[0]);
                if (form == HookForm::second && args.size() >= 2)
                    refuse_hook_not_held(target, args[1]);
                py::object result =
                    original(scratch_of(type, application, scratch, target), *args, **kwargs);
                if (form != HookForm::decorator) return result;
                return py::object(py::cpp_function(
                    [target, result](py::object hook) {
                        refuse_hook_not_held(target, hook);
                        return result(hook);
                    },
                    py::name("decorator")));
            },
            py::name(name), py::is_method(cls));
        py::setattr(cls, name, redirected);
    }
}

void hold_routes(py::handle self) {
    py::object flask_class = pyutil::import_module("flask").attr("Flask");
    // What the class itself holds (None when route comes from a base class), then the entries
    // of the setup methods' classes.
    py::list held;
    self.attr("saved") =
        py::make_tuple(flask_class.attr("__dict__").attr("get")("route", py::none()), held);
    py::setattr(flask_class, "route", pyutil::fast_method(flask_integration(), "route", &no_route));
    redirect_setup_methods(flask_class, true, held);
    py::object blueprints = pyutil::loaded_module("flask.blueprints");
    if (blueprints) redirect_setup_methods(blueprints.attr("Blueprint"), false, held);
}

// Puts back what the class's namespace held under a name changed.
void restore(py::handle cls, py::handle name, py::handle value) {
    if (!value.is_none())
        py::setattr(cls, name, value);
    else if (cls.attr("__dict__").contains(name))
        py::delattr(cls, name);
}

void release_routes(py::handle self) {
    py::object saved = self.attr("saved");
    if (saved.is_none()) return;
    self.attr("saved") = py::none();
    py::object flask_class = pyutil::import_module("flask").attr("Flask");
    restore(flask_class, py::str("route"), saved[py::int_(0)]);
    py::list held = saved[py::int_(1)];
    // In the reverse order, so that a name changed twice gets its first entry back.
    for (Py_ssize_t i = static_cast<Py_ssize_t>(py::len(held)) - 1; i >= 0; --i) {
        py::handle entry = held[static_cast<size_t>(i)];
        restore(entry[py::int_(0)], entry[py::int_(1)], entry[py::int_(2)]);
    }
}

void make_plugin_class(py::module_& m) {
    py::dict environments;
    environments["init"] = false;
    environments["default_factory"] = pyutil::import_module("weakref").attr("WeakSet");
    record_builder(m, "FlaskPlugin", web_framework_plugin_class(),
                   "The integration of Flask applications served by werkzeug or waitress.")
        .field("environments", any_type(), pyutil::dataclass_field(environments))
        .attr("name", py::str("Flask"))
        .def("enable", &watch_html_files)
        .def(
            "on_import",
            [](py::handle self, py::handle module) {
                if (!is_module(module, "flask.app")) return;
                self.attr("patch_werkzeug")();
                self.attr("patch_waitress")();
                record_environments(self);
            },
            py::arg("module"))
        .def("on_other_modified", &on_other_modified, py::arg("path"))
        .def("patch_werkzeug",
             [](py::handle self) {
                 patch_server(self, "werkzeug.serving", "run_simple", &run_simple_wrapper);
                 // `flask run` calls the name flask.cli took from the werkzeug package
                 // (`from werkzeug import run_simple`) as flask.app imported it.
                 patch_server(self, "flask.cli", "run_simple", &run_simple_wrapper);
             })
        .def("patch_waitress",
             [](py::handle self) { patch_server(self, "waitress", "serve", &serve_wrapper); })
        .def("inject_page_script", &inject_page_script)
        .def(
            "reload_context",
            [](py::handle, py::object first, py::object second) {
                return flask_integration().attr("FlaskReloadContext")(first, second);
            },
            py::arg("first"), py::arg("second"))
        .def(
            "equality_comparers",
            [](py::handle) {
                return py::list(py::make_tuple(flask_application_class(), flask_blueprint_class()));
            })
        .build_dataclass_into_module();
}

}  // namespace

void flask_body(py::module_& m) {
    make_reload_context_class(
        m, "FlaskReloadContext",
        "While entered, Flask's route decorators register nothing, and its other setup "
        "methods register on scratch applications on the entering thread.",
        &hold_routes, &release_routes);
    bind_flask_application_kind(m);
    bind_flask_blueprint_kind(m);
    make_plugin_class(m);
    m.attr("__all__") = py::list(py::make_tuple("FlaskPlugin"));
}

py::object flask_plugin_class() {
    return flask_integration().attr("FlaskPlugin");
}

}  // namespace tolcore::integrations
