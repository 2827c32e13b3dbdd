#include "tolcore/core/effective_settings.hpp"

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
