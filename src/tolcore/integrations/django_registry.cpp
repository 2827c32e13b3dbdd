#include "tolcore/integrations/django_registry.hpp"

#include "tolcore/integrations/plugin.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::integrations {

namespace {

void enter(py::handle self) {
    py::object options_module = pyutil::loaded_module("django.db.models.options");
    py::object registry_module = pyutil::loaded_module("django.apps.registry");
    if (!options_module || !registry_module) return;
    py::object options = options_module.attr("Options");
    py::object live = options.attr("default_apps");
    // Populated with no application at once; it answers for the program's applications.
    py::object scratch = registry_module.attr("Apps")(py::arg("installed_apps") = py::tuple());
    scratch.attr("app_configs") = live.attr("app_configs");
    self.attr("saved") = py::make_tuple(options, live);
    options.attr("default_apps") = scratch;
}

void leave(py::handle self) {
    py::object saved = self.attr("saved");
    if (saved.is_none()) return;
    saved[py::int_(0)].attr("default_apps") = saved[py::int_(1)];
    self.attr("saved") = py::none();
}

}  // namespace

py::object make_django_reload_context_class(py::module_& m) {
    return make_reload_context_class(
        m, "DjangoReloadContext",
        "While entered, new model classes register in a scratch application registry.", &enter,
        &leave);
}

}  // namespace tolcore::integrations
