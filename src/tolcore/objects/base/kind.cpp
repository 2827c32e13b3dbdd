/*
 * Keeps the registries of node kinds and action kinds and builds the root kinds that others derive
 * from. A kind is a table of function pointers, values and nested actions: deriving copies the
 * base's table, then overwrites what the spec sets, so lookups on a kind read its own table and
 * need no walk up the bases. The calls that match, create or compare go through those pointers and
 * raise when one is absent. Each root is a function-local static made on first use, and asking for
 * a kind first makes the kinds it derives from.
 */
#include "tolcore/objects/base/kind.hpp"

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/deep_update.hpp"
#include "tolcore/pyutil/errors.hpp"

namespace tolcore::objects {

namespace {

// The list is allocated and never destroyed here, so it stays usable while other statics are torn
// down at exit. A kind is appended only after its bases exist, so bases come before the kinds
// derived from them.
std::vector<Kind*>& kinds() {
    static auto* list = new std::vector<Kind*>();
    return *list;
}

std::vector<ActionKind*>& action_kinds() {
    static auto* list = new std::vector<ActionKind*>();
    return *list;
}

ActionKind& make_action_root() {
    auto* k = new ActionKind();
    // Copied into derived action kinds by derive_action, which has no spec field for it: a kind
    // given no maker of its own builds a plain Action.
    k->make = &make_action_as<Action>;
    action_kinds().push_back(k);
    return *k;
}

// Runs inside the initializer of base_object_kind's static, so nothing called from here may ask
// for base_object_kind() again.
Kind& make_root() {
    auto* k = new Kind();
    k->type_name = "BaseObject";
    k->declared_abstract = true;
    kinds().push_back(k);
    declare_action<BaseAdd>(*k, "Add",
                            {.name = "Add", .public_class = "Add", .base = &action_kind()});
    declare_action<BaseUpdate>(
        *k, "Update", {.name = "Update", .public_class = "Update", .base = &action_kind()});
    declare_action<BaseDelete>(
        *k, "Delete", {.name = "Delete", .public_class = "Delete", .base = &action_kind()});
    declare_action<DeepUpdate>(
        *k, "DeepUpdate",
        {.name = "DeepUpdate", .public_class = "DeepUpdate", .base = &action_kind()});
    return *k;
}

}  // namespace

// ---- ActionKind

bool ActionKind::applies(const NodePtr& obj, const NodePtr& new_obj) const {
    // Has to throw: the next line calls through the pointer without another check.
    if (!applies_to) pyutil::not_implemented();
    return applies_to(*this, obj, new_obj);
}

ActionPtr ActionKind::create(NodePtr obj, NodePtr second) const {
    if (!make) pyutil::not_implemented();
    ActionPtr action = make(*this, std::move(obj), std::move(second));
    // Run only once the action is fully constructed, so that the virtual call reaches the most
    // derived override, which may read `obj` and `new_obj`.
    action->post_init();
    return action;
}

bool ActionKind::derives_from(const ActionKind& other) const {
    for (const ActionKind* k = this; k; k = k->base)
        if (k == &other) return true;
    return false;
}

// An unset or empty field of the spec means "as the base", so a spec cannot clear an inherited
// value. The copy is a snapshot: a later change to the base does not reach it.
ActionKind& derive_action(const ActionKind& base, const ActionSpec& spec) {
    auto* k = new ActionKind(base);
    k->base = &base;
    k->py_class = py::handle();
    if (!spec.name.empty()) k->name = spec.name;
    if (spec.priority) k->priority = *spec.priority;
    if (!spec.public_class.empty()) k->public_class = spec.public_class;
    if (spec.applies_to) k->applies_to = spec.applies_to;
    action_kinds().push_back(k);
    return *k;
}

ActionKind& action_kind() {
    static ActionKind& k = make_action_root();
    return k;
}

const std::vector<ActionKind*>& all_action_kinds() {
    return action_kinds();
}

const ActionKind& action_kind_for_class(py::handle cls) {
    if (PyType_Check(cls.ptr())) {
        // The outer loop follows the method resolution order, so the nearest ancestor wins: a
        // Python subclass of an action's class gets that action's kind, whatever the order of
        // registration.
        for (py::handle c : cls.attr("__mro__"))
            for (ActionKind* k : action_kinds())
                if (k->py_class.ptr() == c.ptr()) return *k;
    }
    throw py::type_error(py::repr(cls).cast<std::string>() + " is not an action kind");
}

// ---- Kind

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
    if (!container_class) pyutil::not_implemented();
    return container_class(*this);
}

bool Kind::accepts(py::handle key, py::handle value, Container* container) {
    if (!matches) pyutil::not_implemented();
    return matches(*this, key, value, container);
}

NodePtr Kind::create_node(py::handle key, py::handle value, Container& container) {
    if (!create) pyutil::not_implemented();
    return create(*this, key, value, container);
}

NodePtr Kind::create_for(NodeArgs args) {
    if (!construct) throw py::type_error("Can't instantiate abstract kind " + type_name);
    NodePtr node = construct(*this, std::move(args));
    node->post_init();
    return node;
}

const ActionKind& Kind::action(const std::string& name) const {
    for (const auto& [nested, kind] : actions)
        if (nested == name) return *kind;
    throw py::attribute_error(type_name + " has no nested action " + name);
}

bool Kind::has_action(const std::string& name) const {
    for (const auto& entry : actions)
        if (entry.first == name) return true;
    return false;
}

// Replaces the entry in place, which keeps names unique. Only this kind's pointer changes; its
// base, and kinds already derived from it, keep the action they had.
void Kind::set_action(const std::string& name, ActionKind& kind) {
    for (auto& entry : actions) {
        if (entry.first == name) {
            entry.second = &kind;
            return;
        }
    }
    actions.emplace_back(name, &kind);
}

// Order decides: the first name whose kind applies is created and later ones are not asked. Null
// means that none applied, while a name the kind lacks throws from `action`.
ActionPtr Kind::first_applying(std::initializer_list<const char*> names, const NodePtr& obj,
                               const NodePtr& new_obj) const {
    for (const char* name : names) {
        const ActionKind& kind = action(name);
        if (kind.applies(obj, new_obj)) return kind.create(obj, new_obj);
    }
    return nullptr;
}

Kind& derive(Kind& base, std::string type_name, const KindSpec& spec) {
    auto* k = new Kind(base);
    k->type_name = std::move(type_name);
    k->bases = {&base};
    // The second base counts for derives_from only. Its actions, weight and functions are not
    // copied, so whatever is wanted from it must be set in the spec.
    if (spec.second_base) k->bases.push_back(spec.second_base);
    k->declared_abstract = spec.declared_abstract;
    // A Python class stands for one kind, so the base's is dropped; the null handle matches no
    // lookup until a class is set.
    k->py_class = py::handle();
    if (spec.weight) k->weight = spec.weight;
    if (spec.matches) k->matches = spec.matches;
    if (spec.container_class) k->container_class = spec.container_class;
    if (spec.create) k->create = spec.create;
    kinds().push_back(k);
    return *k;
}

// Matches the exact class, without its ancestors, unlike action_kind_for_class.
Kind* kind_of_class(py::handle cls) {
    for (Kind* k : kinds())
        if (k->py_class && k->py_class.ptr() == cls.ptr()) return k;
    return nullptr;
}

Kind& kind_for_class(py::handle cls) {
    Kind* kind = kind_of_class(cls);
    if (!kind) throw py::type_error(py::repr(cls).cast<std::string>() + " is not a node kind");
    return *kind;
}

const std::vector<Kind*>& all_kinds() {
    return kinds();
}

Kind& base_object_kind() {
    static Kind& k = make_root();
    return k;
}

Kind& object_kind() {
    // The actions are declared within the initializer so that they are in place before another
    // kind copies the list; a kind derived earlier would keep BaseObject's.
    static Kind& k = []() -> Kind& {
        Kind& o = declare_kind<Object>(base_object_kind(), "Object",
                                       {.declared_abstract = true,
                                        .weight = 1,
                                        .container_class = &in_containers,
                                        .create = &object_create});
        declare_action<ObjectAdd>(o, "Add");
        declare_action<ObjectUpdate>(o, "Update");
        declare_action<ObjectDelete>(o, "Delete");
        declare_action<ObjectDeepUpdate>(o, "DeepUpdate");
        return o;
    }();
    return k;
}

Kind& symbolic_object_kind() {
    // No type name of its own: it reads as "Object".
    static Kind& k = declare_kind<SymbolicObject>(
        object_kind(), "Object", {.declared_abstract = true, .create = &symbolic_object_create});
    return k;
}

Kind& container_kind() {
    static Kind& k = declare_kind<Container>(object_kind(), "Container",
                                             {.declared_abstract = true, .weight = 50});
    return k;
}

Kind& symbolic_container_kind() {
    // Its weight is the 50 copied from Container, not the 1 of the symbolic object kind, and
    // `create` is named again because the second base does not supply it.
    static Kind& k = declare_kind<SymbolicContainer>(container_kind(), "SymbolicContainer",
                                                     {.declared_abstract = true,
                                                      .create = &symbolic_object_create,
                                                      .second_base = &symbolic_object_kind()});
    return k;
}

}  // namespace tolcore::objects
