#include "tolcore/objects/module/registry.hpp"

#include "tolcore/objects/base/kind_bindings.hpp"
#include "tolcore/objects/module/bytecode_cache.hpp"
#include "tolcore/objects/module/module.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/paths.hpp"
#include "tolcore/utils/common.hpp"

namespace tolcore::objects {

namespace {

// The modules of a file are kept under the text of its resolved path.
py::object key_of(const std::string& resolved) {
    return py::str(resolved);
}

void post_init(py::object self) {
    self.attr("modules") = pyutil::import_module("collections")
                               .attr("defaultdict")(pyutil::import_module("builtins").attr("dict"));
}

// The bytecode cache, made on first use: a run without frame reloading never needs it.
py::object bytecode_cache_of(py::object self) {
    py::dict own = self.attr("__dict__");
    if (own.contains("_bytecode_cache")) return own["_bytecode_cache"];
    py::object cache =
        bytecode_cache_class()(pyutil::stored_path(self.attr("core"), "root"), "bytecode");
    return own.attr("setdefault")("_bytecode_cache", cache);
}

py::object key_of(const Module& module) {
    return key_of(module.resolved_path());
}

// The text of the path a module was loaded from, as the program named the file.
py::str given_text(const Module& module) {
    return py::str(module.path);
}

// The registry's paths of the files loaded through a link, each with the key its modules are
// kept under (where the link led then), made on first use.
py::dict linked_paths(py::handle self) {
    py::dict own = self.attr("__dict__");
    if (!own.contains("_linked_paths")) own["_linked_paths"] = py::dict();
    return own["_linked_paths"];
}

void add(py::object self, std::shared_ptr<Module> module) {
    py::object key = key_of(*module);
    py::dict table = self.attr("modules")[key];
    table[py::str(module->fullname())] = out(module);
    if (!module->path.is_none() &&
        given_text(*module).cast<std::string>() != module->resolved_path())
        linked_paths(self)[given_text(*module)] = key;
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

// The key under which the registry keeps modules loaded from the path `given` (absolute, as the
// program named the file) when that is another key than `key`, the path's resolution of now:
// the file was reached through a link that has since become a file of its own (`sed -i`, an
// editor that writes a new file in place of the link, a checkout) or a link to another file, or
// it was a file that a link has replaced. None when there is none.
py::object stale_key(py::handle self, py::dict modules, py::handle key, py::str given,
                     const std::string& resolved) {
    py::dict linked = linked_paths(self);
    if (PyObject* old = PyDict_GetItemWithError(linked.ptr(), given.ptr())) {
        if (!py::handle(old).equal(key)) return py::reinterpret_borrow<py::object>(old);
        return py::none();
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    if (given.cast<std::string>() == resolved) return py::none();
    py::object own = key_of(given.cast<std::string>());
    PyObject* table = PyDict_GetItemWithError(modules.ptr(), own.ptr());
    if (!table && PyErr_Occurred()) throw py::error_already_set();
    return table && PyDict_GET_SIZE(table) != 0 ? own : py::object(py::none());
}

// Moves the modules loaded from `given` from the table of `old_key` to that of `key`: a module
// loaded from the same file by another path (the link's target itself) stays where it is.
void move_modules(py::handle self, py::dict modules, py::handle old_key, py::handle key,
                  py::str given, const std::string& resolved) {
    py::dict old_table = modules[old_key];
    py::dict table = modules[key];
    for (py::handle name : py::list(old_table.attr("keys")())) {
        py::object module = old_table[name];
        Module& moved = py::cast<Module&>(module);
        if (!given_text(moved).equal(given)) continue;
        moved.set_resolved_path(resolved);
        table[name] = module;
        old_table.attr("pop")(name);
    }
    if (old_table.empty()) modules.attr("pop")(old_key);
    py::dict linked = linked_paths(self);
    if (given.cast<std::string>() != resolved)
        linked[given] = key;
    else if (linked.contains(given))
        linked.attr("pop")(given);
}

}  // namespace

py::dict modules_of_file(py::handle registry, py::handle path) {
    const std::string resolved = resolved_path_of(path);
    py::object key = key_of(resolved);
    py::dict modules = registry.attr("modules");
    // The file's modules move to where its path resolves now, so its saves reload them again.
    py::str given = pyutil::absolute_path(path);
    py::object old_key = stale_key(registry, modules, key, given, resolved);
    if (!old_key.is_none()) move_modules(registry, modules, old_key, key, given, resolved);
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
