#include "tolcore/objects/base/foreigner.hpp"

#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/live_functions.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/source_model/symbols.hpp"

namespace tolcore::objects {

namespace {

// What binds `path` in the table of `owner`'s source.
Binder binder_of(const NodePtr& owner, const std::string& path) {
    py::object table = owner ? owner->symbol() : py::none();
    if (const source_model::Symbol* own = native_symbol(table)) {
        source_model::Symbol::Ptr found = own->get(path);
        if (!found) return Binder::none;
        return found->is_foreign() ? Binder::import : Binder::other;
    }
    py::object found = symbol_get(table, path);
    if (found.is_none()) return Binder::none;
    return symbol_is_foreign(found) ? Binder::import : Binder::other;
}

bool foreign_name(Kind&, py::handle key, py::handle, Container* container) {
    if (!container) return false;
    if (!PyUnicode_Check(key.ptr())) return false;
    std::string path = container->child_path(py::cast<std::string>(key));
    return binder_of(container->module(), path) != Binder::other;
}

}  // namespace

py::object Foreigner::public_view() const {
    return to_public(public_api::view_class("Foreigner"));
}

Equality Foreigner::equals(const BaseObject& other) const {
    if (&other.kind() != &kind()) return Equality::undecided;
    const auto& o = static_cast<const Object&>(other);
    bool equal = same_node(module(), o.module()) && user_values_equal(py_obj, o.py_obj) &&
                 name == o.name && user_values_equal(key, o.key) && same_node(parent(), o.parent());
    return equal ? Equality::equal : Equality::unequal;
}

Binder Foreigner::binder() const {
    ContainerPtr parent = this->parent();
    if (!parent || !PyUnicode_Check(key.ptr())) return Binder::other;
    return binder_of(module(), parent->child_path(name));
}

bool Foreigner::outside_the_model() const {
    return binder() == Binder::none;
}

bool Foreigner::defined_by_its_module() const {
    if (!PyType_Check(py_obj.ptr()) && !PyFunction_Check(py_obj.ptr())) return false;
    NodePtr owner = module();
    if (!owner) return false;
    py::object defined_in = py::getattr(py_obj, "__module__", py::none());
    py::object name = py::getattr(owner->py_obj, "__name__", py::none());
    return !defined_in.is_none() && defined_in.equal(name);
}

bool Foreigner::same_value(const BaseObject& other) const {
    if (binder() == Binder::import) return py_obj.is(other.py_obj);
    // Two functions of empty attributes are other functions when their code differs (one that
    // a `for` loop or an `else` branch defines, edited).
    if (PyFunction_Check(py_obj.ptr()) && PyFunction_Check(other.py_obj.ptr()) &&
        !values_equal(PyFunction_GET_CODE(py_obj.ptr()), PyFunction_GET_CODE(other.py_obj.ptr())))
        return false;
    return Object::same_value(other);
}

Actions Foreigner::compare(const NodePtr& new_obj) {
    Actions actions = update_actions(new_obj);
    if (actions.empty()) return actions;
    if ((outside_the_model() || defined_by_its_module()) &&
        kept_by_its_statements(*this, *as_object(new_obj)))
        return {};
    Actions users = dependent_updates();
    actions.insert(actions.end(), users.begin(), users.end());
    return actions;
}

Actions Foreigner::delete_actions() {
    if (outside_the_model() && !bound_by_statements(*this)) return {};
    return Object::delete_actions();
}

void Foreigner::reclass_instance(Container& container) {
    if (py::object made = over_live_globals(*this, container)) {
        give_live_defaults(made, py_obj);
        py_obj = std::move(made);
        return;
    }
    Object::reclass_instance(container);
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
