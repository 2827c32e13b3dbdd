#include "tolcore/integrations/django_registry.hpp"

#include <array>

#include "tolcore/integrations/plugin.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::integrations {

namespace {

constexpr std::array<const char*, 2> kSiteMethods{"register", "unregister"};

// The program's admin sites, each made to register nothing: a save's admin module registers its
// model admins again (`@admin.register(Item)`), which the live site refuses as registered already
// (AlreadyRegistered), and would otherwise take the new text's classes. Each site is recorded in
// `saved`, with what its own namespace held under those names, before it is changed, so that
// leaving puts back every one changed.
void silence_admin_sites(py::list& saved) {
    py::object sites_module = pyutil::loaded_module("django.contrib.admin.sites");
    if (!sites_module) return;
    py::cpp_function nothing([](py::args, py::kwargs) { return py::none(); },
                             py::name("register_nothing"));
    for (py::handle site : py::list(sites_module.attr("all_sites"))) {
        py::object own = py::getattr(site, "__dict__", py::none());
        if (!PyDict_Check(own.ptr())) continue;
        py::list held;
        for (const char* method : kSiteMethods) {
            py::object value = pyutil::dict_entry(own, py::str(method));
            held.append(value ? value : py::none());  // None: the class's method answered
        }
        saved.append(py::make_tuple(site, held));
        for (const char* method : kSiteMethods) py::setattr(site, method, nothing);
    }
}

// Puts back what each site's namespace held; a name that the site's record shows it did not
// hold, and that was not set after all (the setting failed), is left alone.
void restore_admin_sites(const py::list& saved) {
    for (py::handle entry : saved) {
        py::handle site = entry[py::int_(0)];
        py::list held = entry[py::int_(1)];
        py::object own = py::getattr(site, "__dict__");
        for (size_t i = 0; i < kSiteMethods.size(); ++i) {
            py::str method(kSiteMethods[i]);
            if (!held[i].is_none())
                py::setattr(site, method, held[i]);
            else if (pyutil::dict_entry(own, method))
                py::delattr(site, method);
        }
    }
}

// The method `name` of `cls` replaced by one that does nothing on this thread, the one that
// runs the new text, when `skip(self)` holds; the program's threads call the method as before.
// Gives the class and the method its namespace held, or None when it holds none.
template <typename Skip>
py::object quiet_on_the_reload_thread(py::handle cls, const char* name, Skip skip) {
    py::object method = cls.attr("__dict__").attr("get")(name);
    if (method.is_none()) return py::none();
    const unsigned long reloading = PyThread_get_thread_ident();
    py::cpp_function quiet(
        [method, reloading, skip](py::handle self, py::args args, py::kwargs kwargs) -> py::object {
            if (PyThread_get_thread_ident() == reloading && skip(self)) return py::none();
            return method(self, *args, **kwargs);
        },
        py::name(name), py::is_method(cls));
    py::object saved = py::make_tuple(cls, method);
    py::setattr(cls, name, quiet);
    return saved;
}

// Django's `Signal` class made to connect nothing on the reload's thread: its
// `@receiver(post_save)` would connect the new text's function beside the live one, which keeps
// its connection and takes the new code. Django holds a receiver through a weak reference under
// its `id`, so the program would call both for as long as the run's function lives, that one on
// the run's own module variables. None when Django's dispatcher is not loaded.
py::object silence_signals() {
    py::object dispatcher = pyutil::loaded_module("django.dispatch.dispatcher");
    if (!dispatcher) return py::none();
    return quiet_on_the_reload_thread(dispatcher.attr("Signal"), "connect",
                                      [](py::handle) { return true; });
}

// Django's `LazySettings.configure` made to configure nothing on the reload's thread once the
// settings are configured: a file whose top level configures them in code
// (`settings.configure(DEBUG=True, ROOT_URLCONF=__name__)`, a Django program in one file) would
// otherwise fail each save's run with "Settings already configured" and be rolled back. The
// program keeps the settings it started with, as it does for a saved settings module. None when
// Django's settings are not loaded.
py::object settings_kept() {
    py::object conf = pyutil::loaded_module("django.conf");
    if (!conf || !py::hasattr(conf, "LazySettings")) return py::none();
    return quiet_on_the_reload_thread(
        conf.attr("LazySettings"), "configure",
        [](py::handle settings) { return pyutil::truth(settings.attr("configured")); });
}

// Puts back the method that silence_signals or settings_kept replaced (a pair, or None).
void put_back(py::handle pair, const char* method) {
    if (!pair.is_none()) py::setattr(pair[py::int_(0)], method, pair[py::int_(1)]);
}

void enter(py::handle self) {
    self.attr("signals") = silence_signals();
    self.attr("configure") = settings_kept();
    py::object options_module = pyutil::loaded_module("django.db.models.options");
    py::object registry_module = pyutil::loaded_module("django.apps.registry");
    if (!options_module || !registry_module) return;
    py::object options = options_module.attr("Options");
    py::object live = options.attr("default_apps");
    // Populated with no application at once; it answers for the program's applications.
    py::object scratch = registry_module.attr("Apps")(py::arg("installed_apps") = py::tuple());
    scratch.attr("app_configs") = live.attr("app_configs");
    py::list sites;
    self.attr("saved") = py::make_tuple(options, live, sites);
    options.attr("default_apps") = scratch;
    silence_admin_sites(sites);
}

void leave(py::handle self) {
    put_back(py::getattr(self, "signals", py::none()), "connect");
    self.attr("signals") = py::none();
    put_back(py::getattr(self, "configure", py::none()), "configure");
    self.attr("configure") = py::none();
    py::object saved = self.attr("saved");
    if (saved.is_none()) return;
    saved[py::int_(0)].attr("default_apps") = saved[py::int_(1)];
    restore_admin_sites(saved[py::int_(2)].cast<py::list>());
    self.attr("saved") = py::none();
}

}  // namespace

py::object make_django_reload_context_class(py::module_& m) {
    return make_reload_context_class(
        m, "DjangoReloadContext",
        "While entered, new model classes register in a scratch application registry, admin "
        "sites register nothing, and signals connect nothing and configured settings are not "
        "configured again on the entering thread.",
        &enter, &leave);
}

}  // namespace tolcore::integrations
