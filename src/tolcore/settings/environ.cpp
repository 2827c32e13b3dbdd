#include "tolcore/settings/environ.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/settings/quillset/package.hpp"

#include <cctype>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>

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

// The engine's settings: name, kind and default, in the order PubEnv declares them; those of
// `ide` follow in their group.
enum class Kind { flag, optional_flag, text, seconds, optional_text };
struct Setting {
    const char* name;
    Kind kind;
    double default_number;  // a flag's (0 or 1) or a period's default
    bool raw = false;       // named by itself alone, not under "zt"
};
constexpr Setting kSettings[] = {
    {"verbose", Kind::flag, 1},
    {"debugger_speedups", Kind::flag, 1},
    {"caching", Kind::optional_flag, 1},
    {"tolvane_path", Kind::text, 0, /*raw=*/true},
    {"events_grace_period", Kind::seconds, 0.7},
    {"merge_events_period", Kind::seconds, 0.1},
    {"full_reload_on_desync", Kind::flag, 0},
    {"page_reload_on_start", Kind::flag, 1},
    {"print_logo", Kind::flag, 1},
};
constexpr Setting kIdeSettings[] = {{"name", Kind::optional_text, 0},
                                    {"version", Kind::optional_text, 0},
                                    {"plugin_version", Kind::optional_text, 0}};

py::object default_of(const Setting& setting) {
    switch (setting.kind) {
        case Kind::flag:
        case Kind::optional_flag:
            return py::bool_(setting.default_number != 0);
        case Kind::seconds:
            return py::float_(setting.default_number);
        case Kind::text:
            return py::str("");
        case Kind::optional_text:
            return py::none();
    }
    return py::none();
}

py::object annotation_of(const Setting& setting) {
    py::object builtins = pyutil::import_module("builtins");
    switch (setting.kind) {
        case Kind::flag:
            return builtins.attr("bool");
        case Kind::optional_flag:
            return pyutil::import_module("typing").attr("Optional")[builtins.attr("bool")];
        case Kind::seconds:
            return builtins.attr("float");
        case Kind::text:
            return builtins.attr("str");
        case Kind::optional_text:
            return pyutil::import_module("typing").attr("Optional")[builtins.attr("str")];
    }
    return py::none();
}

// The environment variable of a setting, as the settings library names it: "zt", the group and
// the setting's name without underscores, joined by "_", in capitals; a raw one by its name.
std::string variable_name(const Setting& setting, const char* group) {
    std::string text;
    if (!setting.raw) {
        text = "zt_";
        if (group) text += std::string(group) + "_";
    }
    for (const char* c = setting.name; *c; ++c)
        if (setting.raw || *c != '_') text += *c;
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The value of one setting in the environment as the settings library reads it, or nothing
// where only the library can tell (a period it cannot read, or that it refuses).
std::optional<py::object> read_setting(const Setting& setting, const char* group,
                                       py::handle environ) {
    py::object text = environ.attr("get")(variable_name(setting, group));
    if (text.is_none() || text.equal(py::str("None")) || !pyutil::truth(text))
        return default_of(setting);
    switch (setting.kind) {
        case Kind::flag:
        case Kind::optional_flag:
            return py::bool_(text.equal(py::str("True")));
        case Kind::text:
        case Kind::optional_text:
            return text;
        case Kind::seconds: {
            PyObject* number = PyFloat_FromString(text.ptr());
            if (!number) {
                PyErr_Clear();
                return std::nullopt;
            }
            double seconds = PyFloat_AS_DOUBLE(number);
            if (!std::isfinite(seconds) || seconds < 0) {
                Py_DECREF(number);
                return std::nullopt;
            }
            return py::reinterpret_steal<py::object>(number);
        }
    }
    return std::nullopt;
}

// The values of a group's settings, by name, or nothing where the library must read one.
template <size_t N>
std::optional<py::dict> read_group(const Setting (&settings)[N], const char* group,
                                   py::handle environ) {
    py::dict values;
    for (const Setting& setting : settings) {
        auto value = read_setting(setting, group, environ);
        if (!value) return std::nullopt;
        values[setting.name] = *value;
    }
    return values;
}

// The settings as read from the environment now, or None where the library must read them.
py::object read_at_start() {
    py::object environ = pyutil::import_module("os").attr("environ");
    py::object space = pyutil::import_module("types").attr("SimpleNamespace");
    auto values = read_group(kSettings, nullptr, environ);
    auto ide = read_group(kIdeSettings, "ide", environ);
    if (!values || !ide) return py::none();
    (*values)["ide"] = space(**(*ide));
    return space(**(*values));
}

// Gives the group's settings the values of `start`.
template <size_t N>
void seed(py::handle group, const Setting (&settings)[N], py::handle start) {
    for (const Setting& setting : settings)
        py::setattr(group, setting.name, start.attr(setting.name));
}

py::object quillset_name(const char* name) {
    return quillset::quillset_package().attr(name);
}

py::object env_var(py::object default_value, bool raw = false) {
    return quillset_name("env_var")(py::arg("default") = default_value, py::arg("raw") = raw);
}

template <size_t N>
py::dict annotations_of(const Setting (&settings)[N]) {
    py::dict annotations;
    for (const Setting& setting : settings) annotations[setting.name] = annotation_of(setting);
    return annotations;
}

py::object make_ide(py::module_& m) {
    pyutil::ClassBuilder b(m, "Ide", py::make_tuple(quillset_name("EnvGroup")));
    b.doc("What an IDE plug-in tells the engine when it starts the program.")
        .attr("__annotations__", annotations_of(kIdeSettings));
    for (const Setting& setting : kIdeSettings)
        b.attr(setting.name, env_var(default_of(setting), setting.raw));
    return b.build();
}

py::object make_pub_env(py::module_& m) {
    py::object ide = pyutil::bind_made_attribute(m, "Ide", make_ide(m));
    pyutil::ClassBuilder b(m, "PubEnv", py::make_tuple(quillset_name("Environ")));
    b.doc("The engine's public settings.").attr("__annotations__", annotations_of(kSettings));
    for (const Setting& setting : kSettings)
        b.attr(setting.name, env_var(default_of(setting), setting.raw));
    return b.attr("ide", ide()).build();
}

// The settings tree, holding the values read at the package's start (the environment may have
// changed since).
py::object make_env(py::module_& m) {
    py::object env = m.attr("PubEnv")("zt", "load"_a = true);
    check_period(env, "events_grace_period");
    check_period(env, "merge_events_period");
    py::object start = m.attr("_read_at_start");
    if (start.is_none()) return env;
    seed(env, kSettings, start);
    seed(env.attr("ide"), kIdeSettings, start.attr("ide"));
    return env;
}

void body(py::module_& m) {
    py::list all;
    all.append("PubEnv");
    all.append("env");
    m.attr("__all__") = all;
    pyutil::lazy_attributes(m,
                            {{"EnvGroup", [](py::module_&) { return quillset_name("EnvGroup"); }},
                             {"Environ", [](py::module_&) { return quillset_name("Environ"); }},
                             {"env_var", [](py::module_&) { return quillset_name("env_var"); }},
                             {"Ide", &make_ide},
                             {"PubEnv", &make_pub_env},
                             {"env", &make_env}});
    // The settings library and its tree come up on their first use: the engine reads the values
    // alone. Where only the library can read them, it does so now, and fails the start as it
    // would have.
    py::object start = read_at_start();
    m.attr("_read_at_start") = start;
    if (start.is_none()) py::object made = m.attr("env");
}

}  // namespace

py::module_ environ_module() {
    return pyutil::submodule("environ", &body);
}

py::object env() {
    py::module_ m = environ_module();
    PyObject* made = PyDict_GetItemWithError(m.attr("__dict__").ptr(), pyutil::name<"env">().ptr());
    if (made) return py::reinterpret_borrow<py::object>(made);
    if (PyErr_Occurred()) throw py::error_already_set();
    return m.attr("_read_at_start");
}

}  // namespace tolcore::settings
