#include "tolcore/cli/module_lookup.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::cli {

namespace {

// The finder of one search location, as pkgutil.get_importer finds it (pkgutil, whose
// single-dispatch registrations bring typing and re, is left unloaded): the import system's
// cache of finders, else the first path hook that takes the location, whose finder is cached.
py::object importer_of(py::handle entry) {
    py::object sys = pyutil::import_module("sys");
    py::str location = pyutil::import_module("os").attr("fsdecode")(entry);
    py::dict cache = sys.attr("path_importer_cache");
    if (cache.contains(location)) return cache[location];
    for (py::handle hook : py::list(sys.attr("path_hooks"))) {
        try {
            py::object finder = py::reinterpret_borrow<py::object>(hook)(location);
            cache.attr("setdefault")(location, finder);
            return finder;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ImportError)) throw;
        }
    }
    return py::none();
}

// The path finder's own search over `search` for `full_name`, with a namespace package's
// portions kept as a plain list: the interpreter's namespace path would read the parent's
// __path__ from sys.modules, and the parent is not imported here.
py::object find_in(py::handle full_name, py::handle search) {
    py::list portions;
    for (auto entry : search) {
        if (!py::isinstance<py::str>(entry)) continue;
        py::object finder = importer_of(entry);
        if (finder.is_none() || !py::hasattr(finder, "find_spec")) continue;
        py::object spec = finder.attr("find_spec")(full_name);
        if (spec.is_none()) continue;
        if (!spec.attr("loader").is_none()) return spec;
        py::object found = spec.attr("submodule_search_locations");
        if (!found.is_none()) portions.attr("extend")(found);
    }
    if (py::len(portions) == 0) return py::none();
    py::object spec = pyutil::import_module("importlib.machinery")
                          .attr("ModuleSpec")(full_name, py::none(), py::arg("is_package") = true);
    spec.attr("submodule_search_locations") = portions;
    return spec;
}

// The ModuleSpec that the finders of sys.meta_path give for `full_name`, asked in their order
// as the import system asks them: the path finder's search is find_in's over `search`; any
// other finder (an editable install's, which setuptools' .pth file appends) gets the parent's
// search locations (None for a top-level name), as importing would give it. The finders of
// built-in and frozen modules are left out: those are no files to run. A finder that fails
// finds nothing.
py::object find_in_order(py::handle full_name, py::handle search, bool top_level) {
    py::module_ machinery = pyutil::import_module("importlib.machinery");
    py::object path_finder = machinery.attr("PathFinder");
    py::object builtin = machinery.attr("BuiltinImporter");
    py::object frozen = machinery.attr("FrozenImporter");
    bool searched = false;
    py::list finders(pyutil::import_module("sys").attr("meta_path"));
    for (py::handle finder : finders) {
        if (finder.is(builtin) || finder.is(frozen)) continue;
        if (finder.is(path_finder)) {
            searched = true;
            py::object spec = find_in(full_name, search);
            if (!spec.is_none()) return spec;
            continue;
        }
        if (!py::hasattr(finder, "find_spec")) continue;
        try {
            py::object spec = finder.attr("find_spec")(
                full_name,
                top_level ? py::object(py::none()) : py::reinterpret_borrow<py::object>(search));
            if (!spec.is_none()) return spec;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
        }
    }
    return searched ? py::object(py::none()) : find_in(full_name, search);
}

}  // namespace

py::object find_module_spec(py::handle name) {
    py::list parts = name.attr("split")(".");
    py::object search = pyutil::import_module("sys").attr("path");
    py::object spec = py::none();
    py::str full("");
    for (size_t i = 0; i < py::len(parts); ++i) {
        py::str part = parts[i];
        if (py::len(part) == 0) return py::none();
        if (i > 0) {
            search = spec.attr("submodule_search_locations");
            if (search.is_none()) return py::none();
            full = full + py::str(".");
        }
        full = full + part;
        spec = find_in_order(full, search, i == 0);
        if (spec.is_none()) return py::none();
    }
    return spec;
}

bool is_namespace_spec(py::handle spec) {
    py::object origin = spec.attr("origin");
    return origin.is_none() || !pyutil::truth(origin) || origin.equal(py::str("namespace"));
}

}  // namespace tolcore::cli
