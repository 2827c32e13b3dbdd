#include "tolcore/integrations/sqlalchemy_registries.hpp"

#include <array>
#include <string_view>

#include "tolcore/compat.hpp"
#include "tolcore/core/errors.hpp"
#include "tolcore/integrations/plugin.hpp"
#include "tolcore/integrations/sqlalchemy_listeners.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/utils/anonymizer.hpp"

namespace tolcore::integrations {

namespace {

// What a declarative base holds of its registry, in its own namespace.
constexpr std::array<const char*, 3> kRegistryNames{"_sa_registry", "registry", "metadata"};

// The methods by which a registry maps a class without a declarative base
// (`@mapper_registry.mapped`, `mapper_registry.map_imperatively(Author, authors)`).
constexpr std::array<const char*, 3> kMappingMethods{"mapped", "map_imperatively",
                                                     "map_declaratively"};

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

// Replaces a class attribute for the scope; `leave` puts the one of `patched` back.
void patch(py::list& patched, py::handle cls, const char* name, py::handle replacement) {
    py::object original = pyutil::dict_entry(compat::type_dict(cls), py::str(name));
    if (!original) return;
    patched.append(py::make_tuple(cls, py::str(name), original));
    set_on_class(cls, py::str(name), replacement);
}

// The scratch metadata that stands for `live`, made once per scope.
py::object scratch_metadata_of(py::dict scratch, py::handle live) {
    if (!scratch.contains(live)) {
        scratch[live] =
            pyutil::import_module("sqlalchemy")
                .attr("MetaData")(py::arg("schema") = live.attr("schema"),
                                  py::arg("naming_convention") = live.attr("naming_convention"));
    }
    return scratch[live];
}

// A table that the new text defines again on a metadata of the program (`notes = Table("notes",
// metadata, ...)` with `metadata` imported from another module) is made in a scratch metadata:
// the live metadata refuses a second table of its name, and keeps the one the database holds.
void redirect_tables(py::list& patched, py::dict scratch) {
    py::module_ schema_module = pyutil::import_module("sqlalchemy.sql.schema");
    py::object table_class = schema_module.attr("Table");
    py::object metadata_class = schema_module.attr("MetaData");
    py::object make_table = table_class.attr("__new__");
    py::object replacement = py::cpp_function(
        [make_table, metadata_class, schema_module, scratch](py::args args, py::kwargs kwargs) {
            bool either = kwargs.contains("extend_existing") || kwargs.contains("keep_existing");
            if (args.size() < 3 || either || !py::isinstance(args[2], metadata_class))
                return make_table(*args, **kwargs);
            py::object metadata = args[2];
            py::object schema =
                kwargs.contains("schema") ? py::object(kwargs["schema"]) : py::object(py::none());
            if (schema.is_none())
                schema = metadata.attr("schema");
            else if (schema.is(schema_module.attr("BLANK_SCHEMA")))
                schema = py::none();
            py::object key = schema_module.attr("_get_table_key")(args[1], schema);
            if (!metadata.attr("tables").contains(key)) return make_table(*args, **kwargs);
            py::list moved(args);
            moved[2] = scratch_metadata_of(scratch, metadata);
            return make_table(*py::tuple(moved), **kwargs);
        },
        py::name("__new__"));
    py::object wrapped = py::module_::import("builtins").attr("staticmethod")(replacement);
    patch(patched, table_class, "__new__", wrapped);
}

// A class that the new text maps through a registry of the program, without a declarative base,
// is mapped in a scratch registry of that registry, as a declarative base's classes are.
void redirect_registries(py::list& patched, py::dict scratch, py::set live) {
    py::object registry_class = pyutil::import_module("sqlalchemy.orm").attr("registry");
    for (const char* name : kMappingMethods) {
        py::object original = pyutil::dict_entry(compat::type_dict(registry_class), py::str(name));
        if (!original) continue;
        py::object replacement = py::cpp_function(
            [original, registry_class, scratch, live](py::object registry, py::args args,
                                                      py::kwargs kwargs) {
                if (!live.contains(registry)) return original(registry, *args, **kwargs);
                if (!scratch.contains(registry)) {
                    scratch[registry] =
                        registry_class(py::arg("metadata") =
                                           pyutil::import_module("sqlalchemy").attr("MetaData")(),
                                       py::arg("constructor") = registry.attr("constructor"));
                }
                return original(scratch[registry], *args, **kwargs);
            },
            py::name(name), py::is_method(registry_class));
        patch(patched, registry_class, name, replacement);
    }
}

void enter(py::handle self) {
    py::list saved;
    self.attr("saved") = saved;
    py::list listeners;
    self.attr("listeners") = listeners;
    quiet_listeners(self, listeners, self.attr("pair")[py::int_(1)]);
    // The module of SQLAlchemy that keeps every registry, when the program has loaded it.
    py::object mapper_module = pyutil::loaded_module("sqlalchemy.orm.mapper");
    if (!mapper_module) return;
    py::object orm = pyutil::import_module("sqlalchemy.orm");
    py::object metadata_class = pyutil::import_module("sqlalchemy").attr("MetaData");
    py::list patched;
    py::dict scratch_registries;
    self.attr("patched") = patched;
    self.attr("scratch_registries") = scratch_registries;
    py::set live_registries;
    py::object registries = py::getattr(mapper_module, "_mapper_registries", py::none());
    if (!registries.is_none())
        for (py::handle registry : py::list(registries)) live_registries.add(registry);
    // A base's live registry and metadata stand for its scratch ones also when reached
    // without the base (`metadata = Base.metadata` in another module, for an association table).
    py::dict scratch_metadata;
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
        scratch_registries[live] = scratch;
        scratch_metadata[live.attr("metadata")] = scratch.attr("metadata");
    }
    redirect_tables(patched, scratch_metadata);
    redirect_registries(patched, scratch_registries, live_registries);
}

void leave(py::handle self) {
    py::object listeners = py::getattr(self, "listeners", py::none());
    if (!listeners.is_none()) {
        self.attr("listeners") = py::none();
        for (py::handle entry : listeners)
            py::setattr(entry[py::int_(0)], "listen", entry[py::int_(1)]);
    }
    py::object patched = py::getattr(self, "patched", py::none());
    if (!patched.is_none()) {
        self.attr("patched") = py::none();
        for (py::handle entry : patched)
            set_on_class(entry[py::int_(0)], entry[py::int_(1)], entry[py::int_(2)]);
        py::dict scratch = self.attr("scratch_registries");
        for (auto item : scratch)
            if (py::hasattr(item.second, "_new_mappers")) item.second.attr("_new_mappers") = false;
    }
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

// The live metadata that the new text's class `cls` maps on: that of the first of its bases
// that the live module binds under the base's name (the base it imports, or the one it defines,
// which the new text made anew); None when the live module binds none.
py::object live_metadata_of(py::handle cls, py::handle live_names) {
    py::tuple order = cls.attr("__mro__");
    for (size_t i = 1; i < order.size(); ++i) {
        py::object name = py::getattr(order[i], "__name__", py::none());
        if (name.is_none()) continue;
        py::object live = pyutil::dict_entry(live_names, name);
        if (!live || !PyType_Check(live.ptr())) continue;
        py::object metadata = py::getattr(live, "metadata", py::none());
        if (py::hasattr(metadata, "tables")) return metadata;
    }
    return py::none();
}

// A model that a save adds (`class Tag(Base)`, a name the live module lacks) on a table that the
// live metadata lacks is refused: the program made its tables at its start (`create_all`), so
// the database has no table for it, where a fresh run would have made one. An added class on a
// table the program has (a subclass in its base's table) is not refused.
void refuse_added_tables(py::handle self) {
    py::object plugin = py::getattr(self, "plugin", py::none());
    if (!plugin.is_none()) note_asked_listeners(self, plugin);
    py::object ns = self.attr("pair")[py::int_(1)];
    if (!PyDict_Check(ns.ptr()) || !pyutil::loaded_module("sqlalchemy.orm")) return;
    py::object name = pyutil::dict_entry(ns, py::str("__name__"));
    py::object live_module =
        name ? pyutil::loaded_module(py::str(name).cast<std::string>().c_str()) : py::object();
    if (!live_module) return;
    py::object live_names = live_module.attr("__dict__");
    for (py::handle item : py::list(ns.attr("items")())) {
        py::object key = item[py::int_(0)], cls = item[py::int_(1)];
        if (!PyType_Check(cls.ptr()) || pyutil::dict_entry(live_names, key)) continue;
        py::object mapper = pyutil::dict_entry(compat::type_dict(cls), py::str("__mapper__"));
        if (!mapper) continue;
        py::object table = py::getattr(mapper, "local_table", py::none());
        py::object table_key = py::getattr(table, "key", py::none());
        py::object metadata = live_metadata_of(cls, live_names);
        if (table_key.is_none() || metadata.is_none() ||
            metadata.attr("tables").contains(table_key))
            continue;
        py::str dotted = py::str(name) + py::str(".") + py::str(cls.attr("__qualname__"));
        py::dict info;
        info["reason"] = "Mapped class added";
        info["member"] = utils::anonymize_dotted(dotted);
        core::raise_reload_failure(info, dotted);
    }
}

}  // namespace

py::object make_sqlalchemy_reload_context_class(py::module_& m) {
    return make_reload_context_class(
        m, "SqlalchemyReloadContext",
        "While entered, declarative bases map new classes in scratch registries, and the new "
        "text's functions listen to no event on the entering thread.",
        &enter, &leave, &refuse_added_tables);
}

}  // namespace tolcore::integrations
