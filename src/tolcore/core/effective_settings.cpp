#include "tolcore/core/effective_settings.hpp"

#include <string>

#include "tolcore/core/guards.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/settings/config.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/settings/environ.hpp"
#include "tolcore/utils/common.hpp"

namespace tolcore::core {

namespace {

py::object resolve(py::object default_value, py::object override_value) {
    return override_value.is_none() ? default_value : override_value;
}

void derive_flags(py::handle self) {
    py::object config = self.attr("config");
    py::object env = settings::env();
    for (const char* flag : {"full_reload_on_desync", "verbose"})
        self.attr(flag) = resolve(env.attr(flag), config.attr(flag));
}

// The configuration's glob lists are lists (or tuples) of texts or paths. A text in place of the
// list would be read character by character ("/" watching the whole file system, "*" ignoring
// every file of the project), so it is refused, as is anything else that holds no globs. A
// configuration without the member (a Config that does not derive from BaseConfig) is left to
// the flags' derivation, which names what it lacks.
void check_glob_list(py::handle config, const char* member) {
    py::object value = py::getattr(config, member, py::none());
    if (value.is_none() && !py::hasattr(config, member)) return;
    const std::string where = std::string("Config.") + member + " of tolvane_config.py";
    if (!py::isinstance<py::list>(value) && !py::isinstance<py::tuple>(value))
        pyutil::raise(PyExc_TypeError,
                      where + " must be a list of globs, not " +
                          std::string(py::str(py::type::of(value).attr("__qualname__"))) + ": " +
                          std::string(py::repr(value)));
    py::object path_like = pyutil::import_module("os").attr("PathLike");
    for (py::handle glob : value) {
        if (py::isinstance<py::str>(glob) || py::isinstance(glob, path_like)) continue;
        pyutil::raise(PyExc_TypeError, where + " holds " + std::string(py::repr(glob)) +
                                           ", which is not a glob: give texts or paths");
    }
}

}  // namespace

py::object load_config() {
    // The file in the working folder, named as text: the start makes no Path for it.
    py::str file(settings::kProjectConfigFileName);
    if (!pyutil::truth(pyutil::import_module("os.path").attr("exists")(file)))
        return settings::config_module().attr("BaseConfig")();
    py::object config;
    user_hook_guard(
        [&] {
            py::object module = utils::import_from_path(file, py::str("."));
            config = module.attr("Config")();
            check_glob_list(config, "watched_paths");
            check_glob_list(config, "ignored_paths");
        },
        /*critical=*/true);
    return config;
}

void add_effective_settings(py::module_& m) {
    py::str any("Any");
    // Derived right after construction: not constructor arguments.
    const pyutil::FieldOptions derived{.init = false, .default_value = py::none()};
    pyutil::ClassBuilder(m, "EffectiveSettings")
        .doc(
            "The flags in force: the configuration's value unless it is None, else the "
            "environment setting's.")
        .field("config", any)
        .field("full_reload_on_desync", any, derived)
        .field("verbose", any, derived)
        .def("__post_init__", &derive_flags)
        .def_staticmethod("resolve", &resolve, py::arg("default"), py::arg("override"))
        .build_record_into_module();
    m.def("load_config", &load_config,
          "The project's configuration: tolvane_config.py's Config() in the current directory, "
          "else a plain BaseConfig.");
}

}  // namespace tolcore::core
