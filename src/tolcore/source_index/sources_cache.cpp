#include "tolcore/source_index/sources_cache.hpp"

#include <pybind11/stl.h>

#include "tolcore/code_tools/cache.hpp"
#include "tolcore/code_tools/cache_state.hpp"
#include "tolcore/code_tools/cache_support.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/source_index/stored_table.hpp"

namespace tolcore::source_index {

namespace {

// Made on first use, as its base (the code tools' Cache) is: their libraries cost at start.
pyutil::LazyValue cache_class;
// Leaked on purpose, like the class: what the class has as `deserialize`.
PyObject* own_deserialize = nullptr;

// The stored table of `data` when it still matches its file. The format and the file's identity
// are checked before the tree is decoded: a stale entry costs its unpickling only, and one of
// an older format is rebuilt as quietly as one of a file that changed.
py::object load_table(py::handle data) {
    py::object state = code_tools::cache_state::loads_plain(data);
    if (!is_current_format(state)) return py::object();
    auto table = stored_table_identity(state);
    if (table->is_modified()) return py::object();
    read_stored_table(*table, state, FileLines::make_empty());
    return py::cast(table);
}

py::object get(py::object self, py::object path) {
    // A subclass that reads entries its own way gets the base's lookup.
    if (!code_tools::cache_support::inherited(self, py::str("deserialize"), own_deserialize))
        return code_tools::cache_module().attr("Cache").attr("get")(self, path);
    return code_tools::lookup_entry(self, path,
                                    [](py::handle data, py::handle) { return load_table(data); });
}

py::object make_cache_class(py::module_& m) {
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
            .def("get", &get, py::arg("path"))
            .build();
    own_deserialize = py::object(cls.attr("deserialize")).release().ptr();
    return cls;
}

}  // namespace

void add_sources_cache_class(py::module_& m) {
    cache_class.declare(m, "ModuleSymbolCache", &make_cache_class);
}

py::object make_sources_cache(py::handle root) {
    return cache_class.get()(py::arg("root") = root, py::arg("name") = "sources");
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

std::function<void()> cache_put_later(py::handle cache,
                                      const std::shared_ptr<ModuleSymbol>& table) {
    if (cache.is_none()) return {};
    return code_tools::put_later(py::reinterpret_borrow<py::object>(cache), py::cast(table));
}

}  // namespace tolcore::source_index
