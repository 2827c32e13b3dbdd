#include "tolcore/source_index/sources_cache.hpp"

#include <pybind11/stl.h>

#include "tolcore/code_tools/cache.hpp"
#include "tolcore/code_tools/cache_state.hpp"
#include "tolcore/pyutil/classes.hpp"

namespace tolcore::source_index {

namespace {

// Leaked on purpose: the class lives as long as the interpreter.
PyObject* cache_class = nullptr;

}  // namespace

void add_sources_cache_class(py::module_& m) {
    if (cache_class) return;
    py::object base = code_tools::cache_module().attr("Cache");
    py::object cls =
        pyutil::ClassBuilder(m, "ModuleSymbolCache", py::make_tuple(base))
            .doc("The persistent cache of module symbol tables (\"sources\").")
            .def(
                "serialize",
                [](py::object, py::object table) {
                    return code_tools::cache_state::dumps_plain(
                        table.cast<const ModuleSymbol&>().stored_state());
                },
                py::arg("obj"))
            .def(
                "deserialize",
                [](py::object, py::object data) {
                    return ModuleSymbol::from_stored_state(
                        code_tools::cache_state::loads_plain(data), FileLines::make_empty());
                },
                py::arg("data"))
            .build_into_module();
    cache_class = cls.release().ptr();
}

py::object make_sources_cache(py::handle root) {
    if (!cache_class) throw std::runtime_error("the sources cache class is not made yet");
    return py::handle(cache_class)(py::arg("root") = root, py::arg("name") = "sources");
}

std::shared_ptr<ModuleSymbol> cache_get(py::handle cache, const std::string& path) {
    if (cache.is_none()) return nullptr;
    py::object found = cache.attr("get")(py::str(path));
    if (found.is_none()) return nullptr;
    return found.cast<std::shared_ptr<ModuleSymbol>>();
}

void cache_put(py::handle cache, const std::shared_ptr<ModuleSymbol>& table) {
    if (cache.is_none()) return;
    cache.attr("put")(py::cast(table));
}

}  // namespace tolcore::source_index
