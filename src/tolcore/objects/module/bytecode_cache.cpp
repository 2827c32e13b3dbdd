#include "tolcore/objects/module/bytecode_cache.hpp"

#include "tolcore/code_tools/cache.hpp"
#include "tolcore/code_tools/cache_entry.hpp"
#include "tolcore/code_tools/cache_support.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"

namespace tolcore::objects {

namespace {

// Leaked on purpose: classes live as long as the interpreter.
PyObject* cached_code = nullptr;
PyObject* bytecode_cache = nullptr;
PyObject* module_kind = nullptr;

// The file identity of an entry, in the order the cache entry declares it.
constexpr const char* kIdentity[] = {"content_hash", "mtime", "mtime_ns", "size"};

py::object from_code(py::object cls, py::object path, py::object code, py::object source) {
    py::object data = py::module_::import("marshal").attr("dumps")(code);
    path = py::module_::import("pathlib").attr("Path")(path);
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
    return py::module_::import("marshal").attr("loads")(view);
}

}  // namespace

void add_bytecode_cache(py::module_& m) {
    py::object cache = code_tools::cache_module().attr("Cache");  // makes CacheEntry too
    py::object entry = code_tools::cache_entry_class();
    py::object cls =
        pyutil::ClassBuilder(m, "CachedCode", py::make_tuple(entry))
            .doc("The compiled code of one source file, as marshal bytes.")
            .field("code_bytes", py::module_::import("builtins").attr("bytes"),
                   code_tools::cache_support::later_field(py::object(), /*repr=*/false))
            .def_classmethod("from_code", &from_code, py::arg("path"), py::arg("code"),
                             py::arg("source") = py::none())
            .def("load_code", &load_code)
            .build_dataclass_into_module();
    cached_code = cls.inc_ref().ptr();

    bytecode_cache = pyutil::ClassBuilder(m, "BytecodeCache", py::make_tuple(cache[cls]))
                         .doc("The persistent cache of compiled module code.")
                         .build_into_module()
                         .inc_ref()
                         .ptr();

    py::list members;
    members.append(py::make_tuple("SANDBOX", "Sandbox"));
    module_kind =
        pyutil::make_enum(m, "ModuleKind", members, py::module_::import("enum").attr("Enum"),
                          py::module_::import("builtins").attr("str"))
            .inc_ref()
            .ptr();
    m.attr("ModuleKind") = py::handle(module_kind);
}

py::object cached_code_class() {
    return py::reinterpret_borrow<py::object>(cached_code);
}

py::object bytecode_cache_class() {
    return py::reinterpret_borrow<py::object>(bytecode_cache);
}

py::object module_kind_enum() {
    return py::reinterpret_borrow<py::object>(module_kind);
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
