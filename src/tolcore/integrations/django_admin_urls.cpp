#include "tolcore/integrations/django_admin_urls.hpp"

#include <string>
#include <unordered_set>

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::integrations {

namespace {

// The routes of a list of URL patterns, as text (`shop/item/`, `^(?P<app_label>shop)/$`), each
// include of a list followed by the routes of that list (a model admin's own, which its
// `get_urls` gives).
py::list routes_of(py::handle patterns) {
    py::list routes;
    for (py::handle pattern : patterns) {
        routes.append(py::str(pattern.attr("pattern")));
        py::object included = py::getattr(pattern, "urlconf_name", py::none());
        if (PyList_Check(included.ptr())) routes.append(routes_of(included));
    }
    return routes;
}

// Forgets what the resolver looked up in its patterns (Django fills these per language, on
// the next reverse or namespace lookup).
void forget_lookups(py::handle resolver) {
    for (const char* cache : {"_reverse_dict", "_namespace_dict", "_app_dict"}) {
        py::object held = py::getattr(resolver, cache, py::none());
        if (PyDict_Check(held.ptr())) PyDict_Clear(held.ptr());
    }
    py::setattr(resolver, "_populated", py::bool_(false));
}

// The admin site of that name, or None.
py::object site_named(py::handle sites, py::handle name) {
    for (py::handle site : sites)
        if (py::str(site.attr("name")).equal(name)) return py::reinterpret_borrow<py::object>(site);
    return py::none();
}

// Walks the resolvers below `resolver`; each one that includes a site's patterns (a list, in the
// admin's application namespace) gets the site's patterns of now when they route otherwise.
// Returns whether one changed.
bool refresh_below(py::handle resolver, py::handle resolver_type, py::handle sites,
                   std::unordered_set<PyObject*>& seen) {
    if (!seen.insert(resolver.ptr()).second) return false;
    bool changed = false;
    for (py::handle child : py::list(resolver.attr("url_patterns"))) {
        if (!py::isinstance(child, resolver_type)) continue;
        py::object included = child.attr("urlconf_name");
        py::object app_name = py::getattr(child, "app_name", py::none());
        if (PyList_Check(included.ptr()) && !app_name.is_none() &&
            py::str(app_name).equal(py::str("admin"))) {
            py::object site = site_named(sites, child.attr("namespace"));
            if (site.is_none()) continue;
            py::list fresh = site.attr("get_urls")();
            if (routes_of(included).equal(routes_of(fresh))) continue;
            // In place: the resolver reads this list as its patterns.
            pyutil::require(
                PyList_SetSlice(included.ptr(), 0, PyList_GET_SIZE(included.ptr()), fresh.ptr()));
            forget_lookups(child);
            changed = true;
        } else if (refresh_below(child, resolver_type, sites, seen)) {
            forget_lookups(child);
            changed = true;
        }
    }
    return changed;
}

}  // namespace

void refresh_admin_urls() {
    py::object sites_module = pyutil::loaded_module("django.contrib.admin.sites");
    py::object resolvers = pyutil::loaded_module("django.urls.resolvers");
    if (!sites_module || !resolvers) return;
    try {
        py::list sites(sites_module.attr("all_sites"));
        if (sites.size() == 0) return;
        py::object root = resolvers.attr("get_resolver")();
        // A URL configuration that the program has not loaded yet is left to its first request.
        py::object name = root.attr("urlconf_name");
        if (PyUnicode_Check(name.ptr()) &&
            !pyutil::loaded_module(py::cast<std::string>(name).c_str()))
            return;
        std::unordered_set<PyObject*> seen;
        refresh_below(root, resolvers.attr("URLResolver"), sites, seen);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

}  // namespace tolcore::integrations
