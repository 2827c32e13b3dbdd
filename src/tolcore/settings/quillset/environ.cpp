/*
 * Builds the module of settings read from environment variables, with their groups and the root
 * Environ. Making a root sets its name and flags, runs root_process over the tree and, when
 * loading is on, validates it. A variable takes its environment name from its full name, reads the
 * text, converts it by its declared type and falls back to its default. The way out runs through
 * get_env_vars, which validates and gives the names and texts that save_to_os_environ writes back
 * to the process environment.
 */
#include "tolcore/settings/quillset/environ.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/settings/quillset/exceptions.hpp"
#include "tolcore/settings/quillset/group_tree.hpp"
#include "tolcore/settings/quillset/lib.hpp"
#include "tolcore/settings/quillset/package.hpp"
#include "tolcore/settings/quillset/variables.hpp"
#include "tolcore/settings/quillset/vars.hpp"

namespace tolcore::settings::quillset {

using namespace pybind11::literals;

namespace {

// A raw variable or group is named by its own name alone.
py::object env_fullname(py::object self) {
    if (pyutil::truth(self.attr(pyutil::name<"_raw">()))) return self.attr(pyutil::name<"_name">());
    return base_fullname(self);
}

// Gives the upper-case environment name. A variable with the full name app.log_level first becomes
// app.loglevel and then APP_LOGLEVEL, so an underscore in the result marks a step between levels.
// A raw one skips both replacements and keeps its underscores: http_proxy gives HTTP_PROXY.
py::str env_name(py::object self) {
    if (pyutil::truth(self.attr(pyutil::name<"_raw">())))
        return py::str(self.attr(pyutil::name<"_name">())).attr("upper")();
    // Underscores go before dots become underscores, so those of the result separate levels.
    py::str full = py::str(self.attr(pyutil::name<"_fullname">()));
    return full.attr("replace")("_", "").attr("replace")(".", "_").attr("upper")();
}

void env_var_init(py::handle self, py::handle default_, py::handle default_factory,
                  py::handle raw) {
    var_init(self, default_, default_factory);
    py::setattr(self, pyutil::name<"_raw">(), raw);
}

// Reads the variable once, when the root is built. A text the declared type cannot take fails
// with a ValueError that names the variable and the type, chained to the conversion's own.
void env_init_value(py::object self) {
    // The flag is that of the direct parent, so it must be set on the group before its variables
    // are initialised. With it off the environment is not consulted, and only the fallback to the
    // default below applies.
    if (pyutil::truth(self.attr(pyutil::name<"_parent">()).attr(pyutil::name<"_load">()))) {
        py::object name = self.attr(pyutil::name<"_get_env_name">())();
        py::object text = pyutil::import_module("os").attr("environ").attr("get")(name);
        // get_env_vars writes a value of None as the text None, so that text is read back as no
        // value and the default applies.
        if (!text.is_none() && text.equal(py::str("None"))) text = py::none();
        py::object value = py::none();
        // An empty text counts as unset and never reaches the conversion: with a default of 5, a
        // variable set to the empty string gives 5.
        if (!text.is_none() && pyutil::truth(text)) {
            try {
                value = self.attr(pyutil::name<"_from_str">())(text);
            } catch (py::error_already_set& e) {
                // Only a ValueError, subclasses included, is reworded; other exceptions from the
                // conversion pass through unchanged.
                if (!e.matches(PyExc_ValueError)) throw;
                std::string message =
                    py::str("Environment variable \"{}\" cannot be read as \"{}\"")
                        .format(name, type_name(self.attr(pyutil::name<"_type_">())));
                // raise_from only sets the Python error, with the first one as its cause; the
                // throw after it carries that error through the C++ frames.
                py::raise_from(e, PyExc_ValueError, message.c_str());
                throw py::error_already_set();
            }
        }
        // Assigned even when it is None, so a loading parent replaces whatever _value held before
        // and the default can then fill it.
        py::setattr(self, pyutil::name<"_value">(), value);
    }
    if (self.attr(pyutil::name<"_value">()).is_none())
        py::setattr(self, pyutil::name<"_value">(), self.attr(pyutil::name<"_default">()));
}

void env_group_init(const Lib& L, py::handle self, py::handle name, py::handle raw,
                    py::handle load) {
    group_init(L, self, name);
    py::setattr(self, pyutil::name<"_load">(), load);
    py::setattr(self, pyutil::name<"_raw">(), raw);
}

py::dict get_env_vars(py::object self) {
    // Validation runs before any value is collected, so both a dump and save_to_os_environ, which
    // get their mapping here, pass through it before they write.
    self.attr(pyutil::name<"_validate">())();
    py::dict collected;
    py::object str = pyutil::import_module("builtins").attr("str");
    for (auto var : self.attr(pyutil::name<"_flat">()))
        collected[var.attr(pyutil::name<"_get_env_name">())()] =
            str(var.attr(pyutil::name<"_get_value">())());
    py::dict result;
    // Names from env_name are in upper case already. Names from another _get_env_name that differ
    // only in case become one entry here, and the last value wins.
    for (auto item : collected) result[py::str(item.first).attr("upper")()] = item.second;
    return result;
}

py::list environ_errors(py::object self, const Lib* L) {
    py::list result;
    py::set seen;
    for (auto var : self.attr(pyutil::name<"_flat">())) {
        py::object name = var.attr(pyutil::name<"_get_env_name">())();
        // Different full names can give the same environment name: app.a_b and app.ab both become
        // APP_AB. The first is accepted and each later one adds an error, so three variables
        // sharing a name give two.
        if (seen.contains(name)) result.append(L->RedefinedVarError(name));
        seen.add(name);
        for (auto error : var.attr(pyutil::name<"_get_errors">())()) result.append(error);
    }
    return result;
}

void body(py::module_& m) {
    vars_module();
    Lib* L = &lib();
    py::object bool_t = pyutil::import_module("builtins").attr("bool");

    py::list all;
    for (const char* name : {"env_var", "Environ", "computed_env_var", "EnvGroup"})
        all.append(name);
    m.attr(pyutil::name<"__all__">()) = all;

    // Stored in Lib before EnvGroup is made, because that class is built on VarGroup[L->EnvVar].
    // The class-level _raw of false lets the name functions read the flag even on an instance
    // whose initialiser has not set it yet.
    L->EnvVar =
        pyutil::ClassBuilder(m, "EnvVar", py::make_tuple(L->Var))
            .doc("A typed variable read from one environment variable when its root is built.")
            .attr("__annotations__",
                  annotations({{"_raw", bool_t}, {"_parent", py::str("EnvGroup")}}))
            .attr("_raw", py::bool_(false))
            .def(
                "__init__",
                [](py::object self, py::object default_, py::object default_factory,
                   py::object raw) { env_var_init(self, default_, default_factory, raw); },
                py::arg("default") = py::none(), py::arg("default_factory") = py::none(),
                py::arg("raw") = false)
            .def_property("_fullname", &env_fullname)
            .def("_get_env_name", &env_name)
            .def("_init_value", &env_init_value)
            .build_into_module();

    // ComputedMixin stands before EnvVar in the bases, so where both define a method the mixin's
    // is the one found.
    py::object computed_env_var_cls =
        pyutil::ClassBuilder(m, "ComputedEnvVar", py::make_tuple(L->ComputedMixin, L->EnvVar))
            .doc("A computed variable with an environment-variable name; never read from it.")
            .def(
                "__init__",
                [L](py::object self, py::object fget, py::object fset, py::object raw) {
                    computed_init(*L, self, fget, fset);
                    env_var_init(self, py::none(), py::none(), raw);
                },
                py::arg("fget") = py::none(), py::arg("fset") = py::none(), py::arg("raw") = false)
            .build_into_module();

    // A group loads by default, while the root Environ does not: its load argument has to be given
    // as true for the root's own variables to be read.
    L->EnvGroup =
        pyutil::ClassBuilder(m, "EnvGroup", py::make_tuple(L->VarGroup[L->EnvVar]))
            .doc("A group of environment variables.")
            .attr("__annotations__", annotations({{"_raw", bool_t}, {"_load", bool_t}}))
            .def(
                "__init__",
                [L](py::object self, py::object name, py::object raw, py::object load) {
                    env_group_init(*L, self, name, raw, load);
                },
                py::arg("name") = py::none(), py::arg("raw") = false, py::arg("load") = true)
            .def_property("_fullname", &env_fullname)
            .build_into_module();

    pyutil::ClassBuilder(m, "Environ", py::make_tuple(L->EnvGroup))
        .doc("The root of an environment settings tree: reads every value once when built.")
        .def(
            "__init__",
            [L](py::object self, py::object name, py::object raw, py::object load) {
                // Checked before anything is set on the object; None and an empty string are both
                // refused.
                if (!pyutil::truth(name))
                    pyutil::raise(L->QuillsetError("Root needs to have a name"));
                env_group_init(*L, self, name, raw, load);
                // The flags must be in place by now, since _init_value looks at the parent's _load
                // while the tree is being built.
                root_process(self);
                // A root made without loading holds unvalidated values until validate or
                // get_env_vars is called.
                if (pyutil::truth(self.attr(pyutil::name<"_load">())))
                    self.attr(pyutil::name<"_validate">())();
            },
            py::arg("name"), py::arg("raw") = false, py::arg("load") = false)
        .def("get_env_vars",
             [](py::object self) { return self.attr(pyutil::name<"_get_env_vars">())(); })
        .def("validate", [](py::object self) { self.attr(pyutil::name<"_validate">())(); })
        .def(
            "dump",
            [](py::object self, py::object path) { self.attr(pyutil::name<"_dump">())(path); },
            py::arg("path"))
        .def("save_to_os_environ",
             [](py::object self) {
                 py::object environ = pyutil::import_module("os").attr("environ");
                 py::object vars = self.attr("get_env_vars")();
                 for (auto item : vars.attr("items")()) {
                     py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
                     // Assigning through os.environ also changes the environment of the process
                     // itself, so child processes started later inherit these values. Existing
                     // variables of the same name are overwritten.
                     environ[kv[0]] = kv[1];
                 }
             })
        .def("_get_env_vars", &get_env_vars,
             "The variables as a mapping {NAMESPACE_ENVNAME: text}, in full-name order.")
        .def_property("errors", [L](py::object self) { return environ_errors(self, L); })
        .build_into_module();

    m.def(
        "env_var",
        [L](py::object default_, py::object raw, py::object default_factory) {
            // Passed by keyword because the orders differ: raw is the second parameter of env_var
            // but the third of the class, so env_var(5, True) sets raw and not the factory.
            return L->EnvVar("default"_a = default_, "raw"_a = raw,
                             "default_factory"_a = default_factory);
        },
        py::arg("default") = py::none(), py::arg("raw") = false,
        py::arg("default_factory") = py::none(), "Declares an environment variable.");
    m.def(
        "computed_env_var",
        [computed_env_var_cls](py::object fget, py::object fset, py::object raw) {
            return computed_env_var_cls(fget, fset, raw);
        },
        py::arg("fget") = py::none(), py::arg("fset") = py::none(), py::arg("raw") = false,
        "Declares a computed environment variable.");
    // The alias is the general VarGroup, not EnvGroup, and a star import leaves it out.
    m.attr("Group") = L->VarGroup;
}

}  // namespace

py::module_ quillset_environ_module() {
    quillset_package();
    return pyutil::submodule("quillset.environ", &body);
}

}  // namespace tolcore::settings::quillset
