#include "tolcore/objects/module/bytecode_cache.hpp"

#include "tolcore/code_tools/cache.hpp"
#include "tolcore/code_tools/cache_entry.hpp"
#include "tolcore/code_tools/cache_support.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::objects {

namespace {

// The two classes are dataclasses of the cache's entry class: made on first use, so that the
// package's start does not load the dataclass machinery. Leaked on purpose, like every class.
pyutil::LazyValue cached_code;
pyutil::LazyValue bytecode_cache;
// Made on first use too: an enumeration costs a class of the enum library.
pyutil::LazyValue module_kind;

// The file identity of an entry, in the order the cache entry declares it.
constexpr const char* kIdentity[] = {"content_hash", "mtime", "mtime_ns", "size"};

py::object from_code(py::object cls, py::object path, py::object code, py::object source) {
    py::object data = pyutil::import_module("marshal").attr("dumps")(code);
    path = pyutil::import_module("pathlib").attr("Path")(path);
    py::object entry;
    if (source.is_none()) {
        entry = cls(path);
    } else {
        // Made without reading the file: its identity is that of the text that was compiled.
        entry = cls.attr("__new__")(cls);
        entry.attr("path") = path;
        entry.attr("from_cache") = py::bool_(false);
        entry.attr("path_hash") = code_tools::hash_path(path);
        for (const char* field : kIdentity) entry.attr(field) = source.attr(field);
    }
    entry.attr("code_bytes") = data;
    return entry;
}

py::object load_code(py::object self) {
    py::object view = pyutil::require_new(PyMemoryView_FromObject(self.attr("code_bytes").ptr()));
    return pyutil::import_module("marshal").attr("loads")(view);
}

py::object make_cached_code(py::module_& m) {
    code_tools::cache_module().attr("Cache");  // makes CacheEntry too
    return pyutil::ClassBuilder(m, "CachedCode", py::make_tuple(code_tools::cache_entry_class()))
        .doc("The compiled code of one source file, as marshal bytes.")
        .field("code_bytes", pyutil::import_module("builtins").attr("bytes"),
               code_tools::cache_support::later_field(py::object(), /*repr=*/false))
        .def_classmethod("from_code", &from_code, py::arg("path"), py::arg("code"),
                         py::arg("source") = py::none())
        .def("load_code", &load_code)
        .build_record();
}

py::object make_bytecode_cache(py::module_& m) {
    py::object cache = code_tools::cache_module().attr("Cache");
    return pyutil::ClassBuilder(m, "BytecodeCache", py::make_tuple(cache[cached_code.get()]))
        .doc("The persistent cache of compiled module code.")
        .build();
}

py::object make_module_kind(py::module_& m) {
    py::list members;
    members.append(py::make_tuple("SANDBOX", "Sandbox"));
    return pyutil::make_enum(m, "ModuleKind", members, pyutil::import_module("enum").attr("Enum"),
                             pyutil::import_module("builtins").attr("str"));
}

}  // namespace

void add_bytecode_cache(py::module_& m) {
    cached_code.declare(m, "CachedCode", &make_cached_code);
    bytecode_cache.declare(m, "BytecodeCache", &make_bytecode_cache);
    module_kind.declare(m, "ModuleKind", &make_module_kind);
}

py::object cached_code_class() {
    return py::reinterpret_borrow<py::object>(cached_code.get());
}

py::object bytecode_cache_class() {
    return py::reinterpret_borrow<py::object>(bytecode_cache.get());
}

py::object module_kind_enum() {
    return py::reinterpret_borrow<py::object>(module_kind.get());
}

py::object cached_code_for(py::handle source, py::handle code) {
    return from_code(cached_code_class(), source.attr("path"),
                     py::reinterpret_borrow<py::object>(code),
                     py::reinterpret_borrow<py::object>(source));
}

bool describes(py::handle entry, py::handle source) {
    return py::getattr(entry, "content_hash", py::none()).equal(source.attr("content_hash"));
}

}  // namespace tolcore::objects
