// SourceIndex as Python sees it: the maps as dictionaries, tables or None from the lookups, the
// importers as a set and the referrers as a list.
#include <pybind11/stl.h>

#include "tolcore/source_index/index.hpp"
#include "tolcore/source_index/index_classes.hpp"
#include "tolcore/source_model/python_conversions.hpp"

namespace tolcore::source_index {

namespace sm = source_model;

namespace {

// The cast shares ownership with the index, so a table that Python still holds lives on after the
// index drops it. An empty pointer comes back as None, which callers have to test for.
template <typename T>
py::object or_none(const std::shared_ptr<T>& found) {
    return found ? py::cast(found) : py::none();
}

// A lookup of the table kept for a path argument, None for none.
template <typename Lookup>
auto table_by_path(Lookup lookup) {
    // The lambda outlives this call, so it captures `lookup`, a pointer to a member function, by
    // copy. `get` and `staged` are both bound through it and differ in that pointer alone.
    return [lookup](SourceIndex& i, py::handle path) {
        return or_none((i.*lookup)(sm::path_text(path)));
    };
}

// Tables that Python finds equal collapse into one element, and the order of the vector is lost.
py::set table_set(const std::vector<std::shared_ptr<ModuleSymbol>>& tables) {
    py::set result;
    for (const auto& t : tables) result.add(py::cast(t));
    return result;
}

// A copy of one of the index's maps, in its order.
template <typename V>
py::dict as_dict(const OrderedMap<V>& map) {
    // Built anew on each call, so adding or removing keys in Python leaves the index unchanged.
    // Entries a, b (a null pointer) and c give a dictionary of a and c: it can be shorter than the
    // map.
    py::dict result;
    // The null test is compiled out for std::string values, which have no `!` operator; those are
    // copied even when blank.
    for (const auto& [key, value] : map.entries()) {
        // A deferred module's place holds nothing yet.
        if constexpr (!std::is_same_v<V, std::string>)
            if (!value) continue;
        result[py::str(key)] = value;
    }
    return result;
}

}  // namespace

void bind_index_class(py::module_& m) {
    // The shared_ptr holder lets Python and C++ own one index together. Module nodes point to it
    // weakly and do not keep it alive: once the last owner is gone, their `index()` throws.
    py::class_<SourceIndex, std::shared_ptr<SourceIndex>>(m, "SourceIndex")
        .def(py::init([](py::object core) { return SourceIndex::make(std::move(core)); }),
             py::arg("core") = py::none())
        .def_readonly("core", &SourceIndex::core)
        .def_property_readonly("cache", &SourceIndex::cache)
        .def_property_readonly("modules_by_path",
                               [](const SourceIndex& i) { return as_dict(i.modules_by_path); })
        .def_property_readonly("symbols_by_path",
                               [](const SourceIndex& i) { return as_dict(i.symbols_by_path); })
        .def_property_readonly("paths_by_name",
                               [](const SourceIndex& i) { return as_dict(i.paths_by_name); })
        .def(
            "add",
            [](SourceIndex& i, py::handle path, py::handle name) {
                // The name goes through str(), so an object that is not text is accepted too: 7
                // becomes "7".
                return i.add(sm::path_text(path), py::str(name));
            },
            py::arg("path"), py::arg("module_name"))
        .def("register", &SourceIndex::register_table, py::arg("table"))
        .def("get", table_by_path(&SourceIndex::get), py::arg("path"))
        .def("__getitem__",
             [](SourceIndex& i, py::handle path) {
                 auto t = i.get(sm::path_text(path));
                 // Where `get` returns None, subscripting raises KeyError, with the repr of the
                 // path as the caller gave it rather than the converted text.
                 if (!t) throw py::key_error(py::repr(path).cast<std::string>());
                 return t;
             })
        .def(
            "find_module_by_name",
            [](SourceIndex& i, py::handle name) {
                return or_none(i.find_module_by_name(py::str(name)));
            },
            py::arg("name"))
        .def(
            "find_symbol_by_name",
            [](SourceIndex& i, py::handle name) {
                return or_none(i.find_symbol_by_name(py::str(name)));
            },
            py::arg("name"))
        .def(
            "importers_of",
            [](SourceIndex& i, const Symbol& module) {
                // Only the symbol's full name reaches the index, whereas `referrers_of` takes the
                // name itself.
                return table_set(i.importers_of(module.full_name()));
            },
            py::arg("module"))
        .def(
            "referrers_of",
            [](SourceIndex& i, py::handle name) { return i.referrers_of(py::str(name)); },
            py::arg("full_name"))
        .def("changed_files", &SourceIndex::changed_files)
        .def("clear", &SourceIndex::clear)
        .def("stage", &SourceIndex::stage, py::arg("table"))
        .def("staged", table_by_path(&SourceIndex::staged), py::arg("path"))
        .def(
            "commit", [](SourceIndex& i, py::handle path) { return i.commit(sm::path_text(path)); },
            py::arg("path"))
        .def(
            "discard",
            [](SourceIndex& i, py::handle path) { return i.discard(sm::path_text(path)); },
            py::arg("path"));
}

}  // namespace tolcore::source_index
