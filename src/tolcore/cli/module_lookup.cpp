#include "tolcore/cli/module_lookup.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::cli {

namespace {

// The path finder's own search over `search` for `full_name`, with a namespace package's
// portions kept as a plain list: the interpreter's namespace path would read the parent's
// __path__ from sys.modules, and the parent is not imported here.
py::object find_in(py::handle full_name, py::handle search) {
    py::object get_importer = pyutil::import_module("pkgutil").attr("get_importer");
    py::list portions;
    for (auto entry : search) {
        if (!py::isinstance<py::str>(entry)) continue;
        py::object finder = get_importer(entry);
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
        spec = find_in(full, search);
        if (spec.is_none()) return py::none();
    }
    return spec;
}

bool is_namespace_spec(py::handle spec) {
    py::object origin = spec.attr("origin");
    return origin.is_none() || !pyutil::truth(origin) || origin.equal(py::str("namespace"));
}

}  // namespace tolcore::cli
