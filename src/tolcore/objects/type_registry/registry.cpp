#include "tolcore/objects/type_registry/registry.hpp"

#include "tolcore/objects/base/kind_bindings.hpp"
#include "tolcore/objects/base/node.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::objects {

ObjectTypeRegistry::ObjectTypeRegistry(py::object engine) : core(std::move(engine)) {}

void ObjectTypeRegistry::reset() {
    stale_ = true;
}

void ObjectTypeRegistry::index_when_stale() {
    if (!stale_) return;
    // Built aside and put in place at once: a reload on another thread may ask for the kinds of
    // a container while the Python calls below run (the integrations re-index when a plug-in
    // that brings kinds of its own becomes active).
    ObjectTypeRegistry fresh(core);
    // The kinds lie above the registry: it finds them at run time, in the objects package's
    // namespace, which lists every kind's class in module order once all its names are made.
    py::object objects = pyutil::root_package().attr("objects");
    pyutil::import_module("builtins").attr("dir")(objects);
    fresh.add_namespace(objects.attr("__dict__"));
    for (py::handle cls : core.attr("integrations").attr("equality_comparers")()) {
        fresh.types.push_back(&kind_for_class(cls));
    }
    fresh.index_containers();
    // Another thread that asked meanwhile put its tables in place: they stay, as what it
    // answered from them may still be read.
    if (!stale_) return;
    types.swap(fresh.types);
    by_container_.swap(fresh.by_container_);
    order_.swap(fresh.order_);
    stale_ = false;
}

const std::vector<Kind*>& ObjectTypeRegistry::kinds() {
    index_when_stale();
    return types;
}

void ObjectTypeRegistry::register_namespace(py::handle mapping) {
    index_when_stale();
    add_namespace(mapping);
}

void ObjectTypeRegistry::add_namespace(py::handle mapping) {
    for (py::handle value : mapping.attr("values")()) {
        if (!PyType_Check(value.ptr())) continue;
        Kind* kind = kind_of_class(value);
        if (!kind || !kind->derives_from(object_kind())) continue;
        if (kind->declared_abstract) continue;
        types.push_back(kind);
    }
}

void ObjectTypeRegistry::index_by_container() {
    index_when_stale();
    index_containers();
}

void ObjectTypeRegistry::index_containers() {
    by_container_.clear();
    order_.clear();
    std::vector<std::vector<Kind*>> allowed;
    allowed.reserve(types.size());
    for (Kind* child : types) allowed.push_back(child->allowed_containers());
    for (Kind* container : types) {
        for (size_t i = 0; i < types.size(); ++i) {
            bool fits = false;
            for (Kind* place : allowed[i]) fits = fits || container->derives_from(*place);
            if (!fits) continue;
            auto [it, added] = by_container_.try_emplace(container);
            if (added) order_.push_back(container);
            it->second.push_back(types[i]);
        }
    }
}

const std::vector<Kind*>& ObjectTypeRegistry::for_container(const Kind& container) {
    static const std::vector<Kind*> none;
    index_when_stale();
    auto it = by_container_.find(&container);
    return it == by_container_.end() ? none : it->second;
}

const std::vector<const Kind*>& ObjectTypeRegistry::indexed() {
    index_when_stale();
    return order_;
}

ObjectTypeRegistry& engine_registry() {
    return engine().attr("type_registry").cast<ObjectTypeRegistry&>();
}

namespace {

void body(py::module_& m) {
    static PyObject* registered = nullptr;
    if (!registered) {
        py::class_<ObjectTypeRegistry> cls(m, "ObjectTypeRegistry");
        cls.def(py::init<py::object>(), py::arg("core"))
            .def_readonly("core", &ObjectTypeRegistry::core)
            .def_property_readonly("types",
                                   [](ObjectTypeRegistry& r) { return classes_of(r.kinds()); })
            .def_property_readonly("types_by_container",
                                   [](ObjectTypeRegistry& r) {
                                       py::dict out;
                                       for (const Kind* k : r.indexed())
                                           out[class_of(k)] = classes_of(r.for_container(*k));
                                       return out;
                                   })
            .def("reset", &ObjectTypeRegistry::reset)
            .def("register", &ObjectTypeRegistry::register_namespace, py::arg("namespace"))
            .def("index_by_container", &ObjectTypeRegistry::index_by_container)
            .def(
                "for_container",
                [](ObjectTypeRegistry& r, py::handle cls) {
                    return classes_of(r.for_container(kind_for_class(cls)));
                },
                py::arg("kind"), "The kinds allowed in a container of exactly this kind.");
        registered = cls.inc_ref().ptr();
    } else {
        m.attr("ObjectTypeRegistry") = py::handle(registered);
    }
    py::list all;
    all.append("ObjectTypeRegistry");
    m.attr("__all__") = all;
}

}  // namespace

py::module_ type_registry_module() {
    return pyutil::submodule("objects.type_registry", &body);
}

}  // namespace tolcore::objects
