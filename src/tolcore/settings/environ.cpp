#include "tolcore/settings/environ.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/settings/quillset/package.hpp"

#include <cmath>

namespace tolcore::settings {

using namespace pybind11::literals;

namespace {

// The merge thread sleeps merge_events_period and pairs changes within events_grace_period:
// a negative or endless period would stop the file watching later, so it fails now instead.
void check_period(py::object env, const char* name) {
    py::object value = env.attr(name);
    double seconds = py::cast<double>(value);
    if (std::isfinite(seconds) && seconds >= 0) return;
    py::object var = pyutil::require_new(PyObject_GenericGetAttr(env.ptr(), py::str(name).ptr()));
    std::string message =
        py::str(
            "Environment variable \"{}\" must be a finite number of seconds, not below 0; "
            "got {}")
            .format(var.attr("_get_env_name")(), py::repr(value));
    pyutil::raise(PyExc_ValueError, message);
}

void body(py::module_& m) {
    py::module_ quillset = quillset::quillset_package();
    py::object env_group = quillset.attr("EnvGroup");
    py::object environ_cls = quillset.attr("Environ");
    py::object env_var = quillset.attr("env_var");
    m.attr("EnvGroup") = env_group;
    m.attr("Environ") = environ_cls;
    m.attr("env_var") = env_var;

    py::list all;
    all.append("PubEnv");
    all.append("env");
    m.attr("__all__") = all;

    py::object builtins = pyutil::import_module("builtins");
    py::object optional = pyutil::import_module("typing").attr("Optional");
    py::object bool_t = builtins.attr("bool"), str_t = builtins.attr("str"),
               float_t = builtins.attr("float");

    py::dict ide_annotations;
    ide_annotations["name"] = optional[str_t];
    ide_annotations["version"] = optional[str_t];
    ide_annotations["plugin_version"] = optional[str_t];
    py::object ide = pyutil::ClassBuilder(m, "Ide", py::make_tuple(env_group))
                         .doc("What an IDE plug-in tells the engine when it starts the program.")
                         .attr("__annotations__", ide_annotations)
                         .attr("name", env_var("default"_a = py::none()))
                         .attr("version", env_var("default"_a = py::none()))
                         .attr("plugin_version", env_var("default"_a = py::none()))
                         .build_into_module();

    py::dict annotations;
    annotations["verbose"] = bool_t;
    annotations["debugger_speedups"] = bool_t;
    annotations["caching"] = optional[bool_t];
    annotations["tolvane_path"] = str_t;
    annotations["events_grace_period"] = float_t;
    annotations["merge_events_period"] = float_t;
    annotations["full_reload_on_desync"] = bool_t;
    annotations["page_reload_on_start"] = bool_t;
    annotations["print_logo"] = bool_t;
    py::object pub_env = pyutil::ClassBuilder(m, "PubEnv", py::make_tuple(environ_cls))
                             .doc("The engine's public settings.")
                             .attr("__annotations__", annotations)
                             .attr("verbose", env_var("default"_a = true))
                             .attr("debugger_speedups", env_var(true))
                             .attr("caching", env_var(true))
                             .attr("tolvane_path", env_var("raw"_a = true, "default"_a = ""))
                             .attr("events_grace_period", env_var("default"_a = 0.7))
                             .attr("merge_events_period", env_var("default"_a = 0.1))
                             .attr("full_reload_on_desync", env_var("default"_a = false))
                             .attr("page_reload_on_start", env_var("default"_a = true))
                             .attr("print_logo", env_var("default"_a = true))
                             .attr("ide", ide())
                             .build_into_module();

    py::object env = pub_env("zt", "load"_a = true);
    check_period(env, "events_grace_period");
    check_period(env, "merge_events_period");
    m.attr("env") = env;
}

}  // namespace

py::module_ environ_module() {
    return pyutil::submodule("environ", &body);
}

py::object env() {
    return environ_module().attr("env");
}

}  // namespace tolcore::settings
