#include "tolcore/objects/module/registry.hpp"

#include "tolcore/objects/base/kind_bindings.hpp"
#include "tolcore/objects/module/bytecode_cache.hpp"
#include "tolcore/objects/module/module.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/utils/common.hpp"

namespace tolcore::objects {

namespace {

py::object key_of(const std::string& resolved) {
    return pyutil::import_module("pathlib").attr("Path")(resolved);
}

void post_init(py::object self) {
    self.attr("modules") = pyutil::import_module("collections")
                               .attr("defaultdict")(pyutil::import_module("builtins").attr("dict"));
}

// The bytecode cache, made on first use: a run without frame reloading never needs it.
py::object bytecode_cache_of(py::object self) {
    py::dict own = self.attr("__dict__");
    if (own.contains("_bytecode_cache")) return own["_bytecode_cache"];
    py::object cache = bytecode_cache_class()(self.attr("core").attr("root"), "bytecode");
    return own.attr("setdefault")("_bytecode_cache", cache);
}

// A module's key: its own path when that is a Path already resolved (the usual case), an equal
// key made without another Path.
py::object key_of(const Module& module) {
    py::handle own = module.path;
    if (py::isinstance(own, pyutil::import_module("pathlib").attr("Path")) &&
        py::str(own).cast<std::string>() == module.resolved_path())
        return py::reinterpret_borrow<py::object>(own);
    return key_of(module.resolved_path());
}

void add(py::object self, std::shared_ptr<Module> module) {
    py::dict table = self.attr("modules")[key_of(*module)];
    table[py::str(module->fullname())] = out(module);
}

py::object create_for(py::object self, py::object py_obj, py::object path) {
    py::list parts = utils::split_dotted(py_obj.attr("__name__"));
    py::object key = parts[py::len(parts) - 1];
    auto module = make_module(py_obj, key, path);
    add(self, module);
    return py::cast(out(module));
}

}  // namespace

namespace {

// The key under which the registry keeps the modules loaded from `path` as the program named
// the file, when that is another key than `key` (the path's resolution of now): the file was
// reached through a symbolic link that has since become a file of its own (`sed -i`, an editor
// that writes a new file in place of the link, a checkout), or a link to another file, or a
// file that a link replaced. None when no module was loaded from that path.
py::object stale_key(py::dict modules, py::handle key, py::handle path) {
    py::object given = pyutil::import_module("pathlib").attr("Path")(path).attr("absolute")();
    for (auto [old_key, table] : modules) {
        if (old_key.equal(key)) continue;
        for (auto [name, module] : py::reinterpret_borrow<py::dict>(table)) {
            (void)name;
            if (py::cast<Module&>(module).path.equal(given))
                return py::reinterpret_borrow<py::object>(old_key);
        }
    }
    return py::none();
}

}  // namespace

py::dict modules_of_file(py::handle registry, py::handle path) {
    const std::string resolved = resolved_path_of(path);
    py::object key = key_of(resolved);
    py::dict modules = registry.attr("modules");
    if (PyObject* known = PyDict_GetItemWithError(modules.ptr(), key.ptr());
        known && PyDict_GET_SIZE(known) != 0)
        return py::reinterpret_borrow<py::dict>(known);
    if (PyErr_Occurred()) throw py::error_already_set();
    // The file's modules move to where its path resolves now, so its saves reload them again.
    py::object old_key = stale_key(modules, key, path);
    if (!old_key.is_none()) {
        py::dict table = modules.attr("pop")(old_key);
        for (auto [name, module] : table) {
            (void)name;
            py::cast<Module&>(module).set_resolved_path(resolved);
        }
        modules[key] = table;
    }
    return modules[key];
}

namespace {

// A record, made on first use.
py::object make_module_registry(py::module_& m) {
    py::str any("Any");
    return pyutil::ClassBuilder(m, "ModuleRegistry")
        .doc("The watched modules by source file and dotted name; owner of the bytecode cache.")
        .field("core", any)
        .field("modules", any, pyutil::FieldOptions{.init = false})
        .def("__post_init__", &post_init)
        .def_property("cache", &bytecode_cache_of)
        .def("create_for", &create_for, py::arg("py_obj"), py::arg("path"))
        .def("add", &add, py::arg("module"))
        .def(
            "__getitem__",
            [](py::object self, py::object path) { return modules_of_file(self, path); },
            py::arg("path"))
        .build_record();
}

}  // namespace

void add_module_registry(py::module_& m) {
    pyutil::lazy_attributes(m, {{"ModuleRegistry", &make_module_registry}});
}

}  // namespace tolcore::objects
