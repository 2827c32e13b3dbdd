#include "tolcore/integrations/django_registry.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::integrations {

namespace {

// A module of Django, when the program has loaded it.
py::object loaded(const char* name) {
    PyObject* modules = PySys_GetObject("modules");  // borrowed
    if (!modules) return py::object();
    return pyutil::dict_entry(modules, py::str(name));
}

void enter(py::handle self) {
    py::object options_module = loaded("django.db.models.options");
    py::object registry_module = loaded("django.apps.registry");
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

void make_django_reload_context_class(py::module_& m) {
    pyutil::ClassBuilder(m, "DjangoReloadContext")
        .doc("While entered, new model classes register in a scratch application registry.")
        .def(
            "__init__",
            [](py::handle self, py::object first, py::object second) {
                self.attr("pair") = py::make_tuple(first, second);
                self.attr("saved") = py::none();
            },
            py::arg("first"), py::arg("second"))
        .def("__enter__",
             [](py::handle self) {
                 enter(self);
                 return self.attr("pair");
             })
        .def("__exit__",
             [](py::handle self, py::args) {
                 leave(self);
                 return py::none();
             })
        .build_into_module();
}

}  // namespace tolcore::integrations
