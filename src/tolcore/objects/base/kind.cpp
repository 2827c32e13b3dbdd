#include "tolcore/objects/base/kind.hpp"

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/deep_update.hpp"

namespace tolcore::objects {

namespace {

std::vector<Kind*>& kinds() {
    static auto* list = new std::vector<Kind*>();
    return *list;
}

[[noreturn]] void not_implemented() {
    PyErr_SetNone(PyExc_NotImplementedError);
    throw py::error_already_set();
}

Kind& make_root() {
    auto* k = new Kind();
    k->type_name = "BaseObject";
    k->declared_abstract = true;
    k->make_add = [](NodePtr obj, ContainerPtr) -> ActionPtr {
        return std::make_shared<BaseAdd>(std::move(obj));
    };
    k->make_update = [](NodePtr obj, NodePtr new_obj) -> ActionPtr {
        return std::make_shared<BaseUpdate>(std::move(obj), std::move(new_obj));
    };
    k->make_delete = [](NodePtr obj, ContainerPtr) -> ActionPtr {
        return std::make_shared<BaseDelete>(std::move(obj));
    };
    k->make_deep_update = [](NodePtr obj, NodePtr new_obj) -> ActionPtr {
        return std::make_shared<DeepUpdate>(std::move(obj), std::move(new_obj));
    };
    kinds().push_back(k);
    return *k;
}

}  // namespace

bool Kind::derives_from(const Kind& other) const {
    if (this == &other) return true;
    for (const Kind* base : bases)
        if (base->derives_from(other)) return true;
    return false;
}

bool Kind::is_a_symbolic_container() const {
    return derives_from(symbolic_container_kind());
}

long Kind::match_weight() const {
    if (!weight) throw py::attribute_error(type_name + " declares no match_weight");
    return *weight;
}

std::vector<Kind*> Kind::allowed_containers() {
    if (!container_class) not_implemented();
    return container_class(*this);
}

bool Kind::accepts(py::handle key, py::handle value, Container* container) {
    if (!matches) not_implemented();
    return matches(*this, key, value, container);
}

NodePtr Kind::create_node(py::handle key, py::handle value, Container& container) {
    if (!create) not_implemented();
    return create(*this, key, value, container);
}

NodePtr Kind::create_for(NodeArgs args) {
    if (!construct) throw py::type_error("Can't instantiate abstract kind " + type_name);
    NodePtr node = construct(*this, std::move(args));
    node->post_init();
    return node;
}

Kind& derive(Kind& base, std::string type_name, bool declared_abstract) {
    auto* k = new Kind(base);
    k->type_name = std::move(type_name);
    k->bases = {&base};
    k->declared_abstract = declared_abstract;
    k->py_class = py::handle();
    kinds().push_back(k);
    return *k;
}

void add_base(Kind& kind, Kind& base) {
    kind.bases.push_back(&base);
}

Kind* kind_of_class(py::handle cls) {
    for (Kind* k : kinds())
        if (k->py_class && k->py_class.ptr() == cls.ptr()) return k;
    return nullptr;
}

const std::vector<Kind*>& all_kinds() {
    return kinds();
}

Kind& base_object_kind() {
    static Kind& k = make_root();
    return k;
}

Kind& object_kind() {
    static Kind& k = []() -> Kind& {
        Kind& o = derive(base_object_kind(), "Object", true);
        o.weight = 1;
        o.container_class = &in_containers;
        o.create = &object_create;
        o.construct = [](Kind& self, NodeArgs args) -> NodePtr {
            return std::make_shared<Object>(self, std::move(args));
        };
        o.make_add = [](NodePtr obj, ContainerPtr parent) -> ActionPtr {
            return std::make_shared<ObjectAdd>(std::move(obj), std::move(parent));
        };
        o.make_update = [](NodePtr obj, NodePtr new_obj) -> ActionPtr {
            return std::make_shared<ObjectUpdate>(std::move(obj), std::move(new_obj));
        };
        o.make_delete = [](NodePtr obj, ContainerPtr parent) -> ActionPtr {
            return std::make_shared<ObjectDelete>(std::move(obj), std::move(parent));
        };
        o.make_deep_update = [](NodePtr obj, NodePtr new_obj) -> ActionPtr {
            return std::make_shared<ObjectDeepUpdate>(std::move(obj), std::move(new_obj));
        };
        return o;
    }();
    return k;
}

Kind& symbolic_object_kind() {
    static Kind& k = []() -> Kind& {
        Kind& s = derive(object_kind(), "Object", true);  // no type name of its own
        s.create = &symbolic_object_create;
        s.construct = [](Kind& self, NodeArgs args) -> NodePtr {
            return std::make_shared<SymbolicObject>(self, std::move(args));
        };
        return s;
    }();
    return k;
}

Kind& container_kind() {
    static Kind& k = []() -> Kind& {
        Kind& c = derive(object_kind(), "Container", true);
        c.weight = 50;
        c.construct = [](Kind& self, NodeArgs args) -> NodePtr {
            return std::make_shared<Container>(self, std::move(args));
        };
        return c;
    }();
    return k;
}

Kind& symbolic_container_kind() {
    static Kind& k = []() -> Kind& {
        Kind& s = derive(container_kind(), "SymbolicContainer", true);
        add_base(s, symbolic_object_kind());
        s.create = &symbolic_object_create;
        s.construct = [](Kind& self, NodeArgs args) -> NodePtr {
            return std::make_shared<SymbolicContainer>(self, std::move(args));
        };
        return s;
    }();
    return k;
}

}  // namespace tolcore::objects
