#include "tolcore/objects/base/action.hpp"

#include "tolcore/objects/base/cached_values.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/rehash.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/exclusive_span.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::objects {

namespace {

ContainerPtr required_container(const NodePtr& node, const char* field) {
    auto container = as_container(required_node(node, field));
    if (!container) throw py::type_error(std::string("an action's ") + field + " is a container");
    return container;
}

ContainerPtr container_of_old(const NodePtr& obj) {
    ContainerPtr parent = obj ? obj->parent() : nullptr;
    if (!parent) pyutil::assertion_failed("The updated object has no container");
    return parent;
}

bool same_kind(const Action& a, const Action& b) {
    return &a.kind() == &b.kind();
}

}  // namespace

NodePtr required_node(const NodePtr& node, const char* field) {
    if (!node) throw py::type_error(std::string("an action needs its ") + field);
    return node->handle();
}

// ---- Action

Action::Action(const ActionKind& kind, NodePtr node, NodePtr)
    : obj(required_node(node, "obj")), kind_(&kind) {}

Action::~Action() = default;

// Log records may leave the machine: they carry the anonymised description.
void Action::log() const {
    utils::log_info(py::str(describe_pretty()));
}

bool Action::same_target(py::handle) const {
    pyutil::not_implemented();
}

void Action::execute(py::list) {
    pyutil::not_implemented();
}

void Action::record(py::list actions) {
    actions.append(py::cast(shared_from_this()));
}

std::string Action::describe() const {
    return name() + " " + obj->describe();
}

std::string Action::describe_pretty() const {
    return name() + " " + obj->describe_pretty();
}

py::object Action::to_public(py::handle public_class) const {
    py::dict fields;
    fields["obj"] = obj->public_view();
    return public_api::make_view(public_class, fields);
}

py::object Action::public_view() const {
    return to_public(public_api::view_class(kind_->public_class.c_str()));
}

bool Action::equals(const Action& other) const {
    return describe() == other.describe();
}

namespace {

// The rollback of an update binds again exactly the value the slot held before the action ran:
// what the names bind while the other actions are being undone (the saved module's new classes,
// a function made over the new globals) must not re-point the program's own objects, as binding
// a new value does.
void put_back(Container& parent, const Object& child) {
    parent.restore_child_value(child, child.py_obj);
}

}  // namespace

// ---- BaseObject's kinds

void BaseAdd::execute(py::list actions) {
    record(actions);
}

bool BaseAdd::equals(const Action& other) const {
    return same_kind(*this, other) && same_node(obj, other.obj);
}

BaseUpdate::BaseUpdate(const ActionKind& kind, NodePtr obj, NodePtr replacement)
    : Action(kind, std::move(obj)), new_obj(required_node(replacement, "new_obj")) {}

void BaseUpdate::execute(py::list actions) {
    record(actions);
}

void BaseUpdate::rollback() {
    Action::rollback();
    ContainerPtr parent = container_of_old(obj);
    put_back(*parent, as_object(*obj));
}

bool BaseUpdate::equals(const Action& other) const {
    if (!same_kind(*this, other)) return false;
    const auto& o = static_cast<const BaseUpdate&>(other);
    return same_node(obj, o.obj) && same_node(new_obj, o.new_obj);
}

void BaseDelete::execute(py::list actions) {
    record(actions);
}

bool BaseDelete::equals(const Action& other) const {
    return same_kind(*this, other) && same_node(obj, other.obj);
}

// ---- Object's kinds

ObjectAdd::ObjectAdd(const ActionKind& kind, NodePtr obj, NodePtr container)
    : BaseAdd(kind, std::move(obj)), parent(required_container(container, "parent")) {}

void ObjectAdd::execute(py::list actions) {
    record(actions);
    Object& child = as_object(*obj);
    remember_slot(child);
    std::optional<Rehash> rehash = rehash_for_member(parent->py_obj, child.name);
    parent->set_child_value(child);
    if (rehash) rehash->refill();
}

void ObjectAdd::remember_slot(const Object& child) {
    previous_ = parent->bound_child_value(child);
    executed_ = true;
}

void ObjectAdd::rollback() {
    BaseAdd::rollback();
    if (!executed_) return;  // nothing was bound
    Object& child = as_object(*obj);
    std::optional<Rehash> rehash = rehash_for_member(parent->py_obj, child.name);
    if (previous_) {
        parent->restore_child_value(child, previous_);
    } else if (parent->bound_child_value(child)) {
        parent->remove_child_value(child);
    }
    if (rehash) rehash->refill();
}

bool ObjectAdd::equals(const Action& other) const {
    if (!same_kind(*this, other)) return false;
    const auto& o = static_cast<const ObjectAdd&>(other);
    return same_node(obj, o.obj) && same_node(parent, o.parent);
}

void ObjectUpdate::execute(py::list actions) {
    record(actions);
    ContainerPtr parent = container_of_old(obj);
    // A class variable that the class's `__hash__` reads places its instances elsewhere.
    std::optional<Rehash> rehash = rehash_for_member(parent->py_obj, obj->name);
    parent->set_child_value(as_object(*new_obj));
    if (rehash) rehash->refill();
    successor_.follow(obj->py_obj, new_obj->py_obj, obj->name);
}

void ObjectUpdate::rollback() {
    BaseUpdate::rollback();
    successor_.put_back();
    ContainerPtr parent = container_of_old(obj);
    std::optional<Rehash> rehash = rehash_for_member(parent->py_obj, obj->name);
    put_back(*parent, as_object(*obj));
    if (rehash) rehash->refill();
}

ObjectDelete::ObjectDelete(const ActionKind& kind, NodePtr obj, NodePtr container)
    : BaseDelete(kind, std::move(obj)), parent(required_container(container, "parent")) {}

void ObjectDelete::execute(py::list actions) {
    record(actions);
    // What a `functools.cached_property` stored in the instances goes with it: they read the
    // name as a fresh run's instances do (a base's member, or none).
    forget_cached_values(obj->py_obj, parent->py_obj);
    std::optional<Rehash> rehash = rehash_for_member(parent->py_obj, obj->name);
    parent->remove_child_value(as_object(*obj));
    if (rehash) rehash->refill();
}

void ObjectDelete::rollback() {
    BaseDelete::rollback();
    std::optional<Rehash> rehash = rehash_for_member(parent->py_obj, obj->name);
    parent->set_child_value(as_object(*obj));
    if (rehash) rehash->refill();
}

bool ObjectDelete::equals(const Action& other) const {
    if (!same_kind(*this, other)) return false;
    const auto& o = static_cast<const ObjectDelete&>(other);
    return same_node(obj, o.obj) && same_node(parent, o.parent);
}

// ---- helpers

ActionPtr as_action(py::handle obj) {
    if (!py::isinstance<Action>(obj)) return nullptr;
    return py::cast<ActionPtr>(obj);
}

void keep_error(std::vector<py::error_already_set>& errors) {
    try {
        throw;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        errors.push_back(std::move(e));
    } catch (...) {
        // Other C++ exceptions become the Python errors pybind11's own table gives them.
        pyutil::set_error_from_current_exception();
        errors.emplace_back();
    }
}

namespace {

void call(py::handle action, bool before) {
    ActionPtr native = as_action(action);
    if (!native)
        action.attr(before ? "before_rollback" : "rollback")();
    else if (before)
        native->before_rollback();
    else
        native->rollback();
}

}  // namespace

void raise_together(std::vector<py::error_already_set>& errors, const char* message) {
    if (errors.empty()) return;
    if (errors.size() == 1) throw std::move(errors.front());
    py::list values;
    for (auto& e : errors) {
        py::object value = e.value();
        if (e.trace()) PyException_SetTraceback(value.ptr(), e.trace().ptr());
        values.append(value);
    }
    pyutil::raise(pyutil::import_module("builtins").attr("ExceptionGroup")(message, values));
}

void rollback_all(py::list actions) {
    std::vector<py::error_already_set> errors;
    // A copy: a rollback never sees actions it adds itself.
    auto recorded =
        py::reinterpret_steal<py::list>(pyutil::require(PySequence_List(actions.ptr())));
    {
        // Undone in one span, as they were applied: the program's threads see the old code
        // come back all at once.
        pyutil::ExclusiveSpan span;
        for (py::handle action : recorded) collecting(errors, [&] { call(action, true); });
        for (size_t i = recorded.size(); i-- > 0;)
            collecting(errors, [&] { call(recorded[i], false); });
    }
    raise_together(errors, "Rollback failed");
}

}  // namespace tolcore::objects
