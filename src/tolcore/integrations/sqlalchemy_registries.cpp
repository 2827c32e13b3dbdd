#include "tolcore/integrations/sqlalchemy_registries.hpp"

#include <array>
#include <string_view>

#include "tolcore/compat.hpp"
#include "tolcore/integrations/plugin.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::integrations {

namespace {

// What a declarative base holds of its registry, in its own namespace.
constexpr std::array<const char*, 3> kRegistryNames{"_sa_registry", "registry", "metadata"};

// The declarative bases of the program: the classes in the method order of a mapped class whose
// own namespace holds that class's registry.
py::list declarative_bases(py::handle mapper_module) {
    py::list bases;
    py::object registries = py::getattr(mapper_module, "_mapper_registries", py::none());
    if (registries.is_none()) return bases;
    py::set seen;
    for (py::handle registry : py::list(registries)) {
        for (py::handle mapper : registry.attr("mappers")) {
            py::object mapped = mapper.attr("class_");
            for (py::handle cls : py::tuple(mapped.attr("__mro__"))) {
                if (!PyType_Check(cls.ptr())) continue;
                py::object held =
                    pyutil::dict_entry(compat::type_dict(cls), py::str("_sa_registry"));
                if (!held || !held.is(registry) || seen.contains(cls)) continue;
                seen.add(cls);
                bases.append(cls);
            }
        }
    }
    return bases;
}

// Past the declarative metaclass's own attribute hook, as the class body set them.
void set_on_class(py::handle cls, py::handle name, py::handle value) {
    py::handle type = reinterpret_cast<PyObject*>(&PyType_Type);
    type.attr("__setattr__")(cls, name, value);
}

void enter(py::handle self) {
    py::list saved;
    self.attr("saved") = saved;
    // The module of SQLAlchemy that keeps every registry, when the program has loaded it.
    py::object mapper_module = pyutil::loaded_module("sqlalchemy.orm.mapper");
    if (!mapper_module) return;
    py::object orm = pyutil::import_module("sqlalchemy.orm");
    py::object metadata_class = pyutil::import_module("sqlalchemy").attr("MetaData");
    for (py::handle base : declarative_bases(mapper_module)) {
        PyObject* own = compat::type_dict(base);
        py::object live = pyutil::dict_entry(own, py::str("_sa_registry"));
        py::object scratch =
            orm.attr("registry")(py::arg("metadata") = metadata_class(),
                                 py::arg("constructor") = live.attr("constructor"));
        py::dict held;
        for (const char* name : kRegistryNames)
            if (py::object value = pyutil::dict_entry(own, py::str(name))) held[name] = value;
        saved.append(py::make_tuple(base, held, scratch));
        for (const char* name : kRegistryNames) {
            if (!held.contains(name)) continue;
            bool is_metadata = std::string_view(name) == "metadata";
            set_on_class(base, py::str(name), is_metadata ? scratch.attr("metadata") : scratch);
        }
    }
}

void leave(py::handle self) {
    py::object saved = self.attr("saved");
    if (saved.is_none()) return;
    self.attr("saved") = py::none();
    for (py::handle entry : saved) {
        py::handle base = entry[py::int_(0)].ptr();
        py::dict held = entry[py::int_(1)];
        py::object scratch = entry[py::int_(2)];
        for (auto item : held) set_on_class(base, item.first, item.second);
        if (py::hasattr(scratch, "_new_mappers")) scratch.attr("_new_mappers") = false;
    }
}

}  // namespace

py::object make_sqlalchemy_reload_context_class(py::module_& m) {
    return make_reload_context_class(
        m, "SqlalchemyReloadContext",
        "While entered, declarative bases map new classes in scratch registries.", &enter, &leave);
}

}  // namespace tolcore::integrations
