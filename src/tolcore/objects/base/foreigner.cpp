#include "tolcore/objects/base/foreigner.hpp"

#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/public/public.hpp"

namespace tolcore::objects {

namespace {

bool foreign_name(Kind&, py::handle key, py::handle, Container* container) {
    if (!container) return false;
    if (!PyUnicode_Check(key.ptr())) return false;
    std::string path = container->child_path(py::cast<std::string>(key));
    auto owner = container->module();
    py::object found = symbol_get(owner ? owner->symbol() : py::none(), path);
    if (found.is_none()) return true;
    return symbol_is_foreign(found);
}

}  // namespace

py::object Foreigner::public_view() const {
    return to_public(public_api::view_class("Foreigner"));
}

Equality Foreigner::equals(const BaseObject& other) const {
    if (&other.kind() != &kind()) return Equality::undecided;
    const auto& o = static_cast<const Object&>(other);
    bool equal = same_node(module(), o.module()) && values_equal(py_obj, o.py_obj) &&
                 name == o.name && values_equal(key, o.key) && same_node(parent(), o.parent());
    return equal ? Equality::equal : Equality::unequal;
}

Kind& foreigner_kind() {
    static Kind& k = declare_kind<Foreigner>(
        object_kind(), "Foreigner",
        {.weight = 10000,
         .matches = &foreign_name,
         .container_class = [](Kind&) -> std::vector<Kind*> { return {&module_kind()}; }});
    return k;
}

}  // namespace tolcore::objects
