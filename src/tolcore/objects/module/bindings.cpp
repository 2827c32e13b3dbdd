// What Python sees of the module model: tolvane.tolcore.objects.module, whose export list is
// Module, ModuleRegistry, UpdateModule; SandboxModule, CachedCode, BytecodeCache, ModuleKind and
// MainModuleName are attributes of the module.
#include <pybind11/stl.h>

#include "tolcore/objects/base/implicit_attributes.hpp"
#include "tolcore/objects/base/kind_bindings.hpp"
#include "tolcore/objects/module/bytecode_cache.hpp"
#include "tolcore/objects/module/main_module_name.hpp"
#include "tolcore/objects/module/module.hpp"
#include "tolcore/objects/module/registry.hpp"
#include "tolcore/objects/module/sandbox.hpp"
#include "tolcore/objects/module/update_module.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::objects {

namespace {

// A field that is absent until an operation sets it reads as a missing attribute.
py::object present(const py::object& value, const char* owner, const char* field) {
    // The test is for a null handle, not for None: a field that holds None is returned as it is.
    // Raising AttributeError lets Python's hasattr() answer False and getattr() fall back to its
    // default while the field is unset.
    if (!value)
        pyutil::raise(PyExc_AttributeError,
                      std::string("'") + owner + "' has no " + field + " yet");
    return value;
}

// Must run once per process, since pybind11 refuses a second registration of the same C++ type;
// body() sees to that. Module is bound ahead of SandboxModule because a base has to be registered
// before a class that derives from it.
void bind_module(py::module_& m) {
    auto cls = bind_kind<Module, SymbolicContainer>(m, live_module_kind());
    bind_action<ModuleUpdateImplicit, ObjectUpdate>(live_module_kind(), "UpdateImplicit",
                                                    ActionFields::new_obj)
        .def_readonly("saved_attributes", &ModuleUpdateImplicit::saved_attributes);
    // Of the data members bound here, main_stand_in alone can be assigned from Python. Reading
    // `code` is not always a plain field read: once the module has released its code, ran_code()
    // compiles the module's text again on each read and does not store the result.
    cls.def(py::init([](py::object py_obj, py::object key, py::object path) {
                return out(make_module(std::move(py_obj), std::move(key), std::move(path)));
            }),
            py::arg("py_obj"), py::arg("key"), py::arg("path"))
        .def_property_readonly("path", [](Module& module) { return module.path_object(); })
        .def_readonly("module_name", &Module::module_name)
        .def_readonly("registry", &Module::registry)
        .def_readonly("source_index", &Module::source_index)
        .def_readonly("lock", &Module::lock)
        .def_readwrite("main_stand_in", &Module::main_stand_in)
        .def_property_readonly(
            "module_node",
            [](Module& self) { return present(self.model_node(), "Module", "module_node"); })
        .def_property_readonly(
            "code", [](Module& self) { return present(self.ran_code(), "Module", "code"); })
        .def_property_readonly("symbol", &Module::require_symbol)
        .def("set_symbol", &Module::set_symbol, py::arg("symbol"))
        .def("process", &Module::process)
        .def("make_module_node", &Module::make_module_node)
        .def("preprocess", &Module::preprocess)
        .def("keep_source", &Module::keep_source)
        .def("forget_kept_source", &Module::forget_kept_source)
        .def_property_readonly("keeps_source", &Module::keeps_source)
        .def("load", &Module::load)
        .def("get_code", &Module::get_code)
        .def("run", &Module::run)
        .def("is_updated_in", &Module::is_updated_in, py::arg("actions"))
        .def("__hash__", &Module::hash);
    // A plain class attribute, so reading `kind` on Module gives None and does not make the
    // enumeration; SandboxModule covers it with a static property of its own.
    cls.attr("kind") = py::none();

    auto sandbox = bind_kind<SandboxModule, Module>(m, sandbox_module_kind(), "SandboxModule");
    sandbox
        .def(py::init([](py::object key, py::object path, std::string module_name) {
                 return out(make_sandbox(std::move(key), std::move(path), std::move(module_name)));
             }),
             py::arg("key"), py::arg("path"), py::arg("module_name"))
        .def_readonly("source", &SandboxModule::source)
        .def_property_readonly("empty", &SandboxModule::empty)
        .def("trim_to_frames", &SandboxModule::trim_to_frames, py::arg("tree"))
        // Read on the class or an instance; the enumeration is made on the first read.
        .def_property_readonly_static(
            "kind", [](py::handle) { return py::object(module_kind_enum().attr("SANDBOX")); });
    // One dict on the class, shared by all sandboxes. It is made during the single registration,
    // so a later run of body() keeps its contents.
    sandbox.attr("frame_spans") = py::dict();
}

void bind_update_module(py::module_& m) {
    py::class_<UpdateModule, Action, std::shared_ptr<UpdateModule>> cls(m, "UpdateModule");
    // The added reference is not given back here, so the class stays alive after `cls` goes out of
    // scope and the kind can keep pointing at it.
    const_cast<ActionKind&>(update_module_kind()).py_class = cls.inc_ref();
    cls.def(py::init([](NodePtr obj, py::dict path_modules, std::string module_fullname) {
                auto update = std::make_shared<UpdateModule>(update_module_kind(), std::move(obj),
                                                             std::move(path_modules),
                                                             std::move(module_fullname));
                // Called once make_shared has returned, when the object is complete: a virtual
                // call from a base constructor would not reach a derived override. If it throws,
                // Python gets the exception and no UpdateModule.
                update->post_init();
                return update;
            }),
            py::arg("obj"), py::arg("path_modules"), py::arg("module_fullname"))
        .def_readonly("path_modules", &UpdateModule::path_modules)
        .def_readonly("module_fullname", &UpdateModule::module_fullname)
        .def_readonly("from_running_text", &UpdateModule::from_running_text)
        .def_readonly("left_unchanged", &UpdateModule::left_unchanged)
        .def_property_readonly("old_symbol",
                               [](const UpdateModule& self) {
                                   return present(self.old_symbol, "UpdateModule", "old_symbol");
                               })
        .def_property_readonly("current_module",
                               [](const UpdateModule& self) { return out(self.current_module()); })
        .def_static(
            "create_for",
            [](py::object path) {
                // A new list for each call, empty when there is nothing to update.
                py::list updates;
                for (auto& update : UpdateModule::create_for(path))
                    updates.append(py::cast(update));
                return updates;
            },
            py::arg("path"));
}

void body(py::module_& m) {
    // Comes first because the classes bound below name bases that this file does not register, and
    // pybind11 rejects a class whose base it does not know.
    base_module();
    add_bytecode_cache(m);
    // The pybind11 classes are registered once per process; a later body binds them again.
    static std::vector<std::pair<const char*, PyObject*>>* bound = nullptr;
    if (!bound) {
        // Held through a pointer that is never freed, so no destructor runs at process exit. The
        // entries are bare pointers that own no reference to the classes.
        bound = new std::vector<std::pair<const char*, PyObject*>>();
        bind_module(m);
        bind_update_module(m);
        // Read back from the module, so both binders must have run by now. SandboxModule is
        // recorded too, though `__all__` leaves it out.
        for (const char* name : {"Module", "SandboxModule", "UpdateModule"})
            bound->emplace_back(name, m.attr(name).ptr());
    } else {
        // A second module object receives the very same class objects, so isinstance checks and
        // C++ casts agree between the two.
        for (auto& [name, cls] : *bound) m.attr(name) = py::handle(cls);
    }
    add_module_registry(m);
    add_main_module_name(m);
    py::list all;
    for (const char* name : {"Module", "ModuleRegistry", "UpdateModule"}) all.append(name);
    // Limits a star import to these three names; SandboxModule, for example, has to be imported by
    // name.
    m.attr("__all__") = all;
}

}  // namespace

py::module_ module_model_module() {
    return pyutil::submodule("objects.module", &body);
}

}  // namespace tolcore::objects
