#include "tolcore/objects/base/action.hpp"

#include <typeinfo>

#include "tolcore/objects/base/container.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::objects {

namespace {

[[noreturn]] void not_implemented() {
    PyErr_SetNone(PyExc_NotImplementedError);
    throw py::error_already_set();
}

[[noreturn]] void assertion(const std::string& message) {
    PyErr_SetString(PyExc_AssertionError, message.c_str());
    throw py::error_already_set();
}

bool same_node(const NodePtr& a, const NodePtr& b) {
    if (!a || !b) return !a && !b;
    return nodes_equal(*a, *b);
}

// Every field of an action is required.
template <typename P>
P required(P field, const char* name) {
    if (!field) throw py::type_error(std::string("an action needs its ") + name);
    return field;
}

ContainerPtr container_of_old(const NodePtr& obj) {
    ContainerPtr parent = obj ? obj->parent() : nullptr;
    if (!parent) assertion("The updated object has no container");
    return parent;
}

}  // namespace

void applies_to_not_implemented() {
    not_implemented();
}

NodePtr required_node(NodePtr node, const char* field) {
    return required(std::move(node), field);
}

// ---- Action

Action::Action(NodePtr node) : obj(required(std::move(node), "obj")) {
    keep_tree(obj);
}

Action::~Action() = default;

void Action::keep_tree(const NodePtr& node) {
    if (!node) return;
    roots_.push_back(node->root());
    if (auto owner = node->module()) roots_.push_back(owner);
}

// Log records may leave the machine: they carry the anonymised description.
void Action::log() const {
    utils::log_info(py::str(describe_pretty()));
}

bool Action::same_target(py::handle) const {
    not_implemented();
}

void Action::execute(py::list) {
    not_implemented();
}

void Action::record(py::list actions) {
    actions.append(py::cast(shared_from_this()));
}

std::string Action::describe() const {
    return std::string(name()) + " " + obj->describe();
}

std::string Action::describe_pretty() const {
    return std::string(name()) + " " + obj->describe_pretty();
}

py::object Action::to_public(py::handle public_class) const {
    py::dict fields;
    fields["obj"] = obj->public_view();
    return public_api::make_view(public_class, fields);
}

py::object Action::public_view() const {
    return to_public(public_api::view_class(public_class()));
}

bool Action::equals(const Action& other) const {
    return describe() == other.describe();
}

// ---- BaseObject's kinds

void BaseAdd::execute(py::list actions) {
    record(actions);
}

bool BaseAdd::equals(const Action& other) const {
    return typeid(*this) == typeid(other) && same_node(obj, other.obj);
}

BaseUpdate::BaseUpdate(NodePtr obj, NodePtr replacement)
    : Action(std::move(obj)), new_obj(required(std::move(replacement), "new_obj")) {
    keep_tree(new_obj);
}

void BaseUpdate::execute(py::list actions) {
    record(actions);
}

void BaseUpdate::rollback() {
    Action::rollback();
    ContainerPtr parent = container_of_old(obj);
    parent->set_child_value(as_object(*obj));
}

bool BaseUpdate::equals(const Action& other) const {
    if (typeid(*this) != typeid(other)) return false;
    const auto& o = static_cast<const BaseUpdate&>(other);
    return same_node(obj, o.obj) && same_node(new_obj, o.new_obj);
}

void BaseDelete::execute(py::list actions) {
    record(actions);
}

bool BaseDelete::equals(const Action& other) const {
    return typeid(*this) == typeid(other) && same_node(obj, other.obj);
}

// ---- Object's kinds

ObjectAdd::ObjectAdd(NodePtr obj, ContainerPtr container)
    : BaseAdd(std::move(obj)), parent(required(std::move(container), "parent")) {
    keep_tree(parent);
}

void ObjectAdd::execute(py::list actions) {
    record(actions);
    Object& child = as_object(*obj);
    previous_ = parent->bound_child_value(child);
    executed_ = true;
    parent->set_child_value(child);
}

void ObjectAdd::rollback() {
    BaseAdd::rollback();
    if (!executed_) return;  // nothing was bound
    Object& child = as_object(*obj);
    if (previous_) {
        parent->restore_child_value(child, previous_);
    } else if (parent->bound_child_value(child)) {
        parent->remove_child_value(child);
    }
}

bool ObjectAdd::equals(const Action& other) const {
    if (typeid(*this) != typeid(other)) return false;
    const auto& o = static_cast<const ObjectAdd&>(other);
    return same_node(obj, o.obj) && same_node(parent, o.parent);
}

void ObjectUpdate::execute(py::list actions) {
    record(actions);
    ContainerPtr parent = container_of_old(obj);
    parent->set_child_value(as_object(*new_obj));
}

void ObjectUpdate::rollback() {
    BaseUpdate::rollback();
    ContainerPtr parent = container_of_old(obj);
    parent->set_child_value(as_object(*obj));
}

ObjectDelete::ObjectDelete(NodePtr obj, ContainerPtr container)
    : BaseDelete(std::move(obj)), parent(required(std::move(container), "parent")) {
    keep_tree(parent);
}

void ObjectDelete::execute(py::list actions) {
    record(actions);
    parent->remove_child_value(as_object(*obj));
}

void ObjectDelete::rollback() {
    BaseDelete::rollback();
    parent->set_child_value(as_object(*obj));
}

bool ObjectDelete::equals(const Action& other) const {
    if (typeid(*this) != typeid(other)) return false;
    const auto& o = static_cast<const ObjectDelete&>(other);
    return same_node(obj, o.obj) && same_node(parent, o.parent);
}

// ---- helpers

ActionPtr as_action(py::handle obj) {
    try {
        return py::cast<ActionPtr>(obj);
    } catch (py::cast_error&) {
        return nullptr;
    }
}

namespace {

// Runs one step, keeping an Exception-family error for later and letting others through.
template <typename F>
void collecting(std::vector<py::error_already_set>& errors, F&& step) {
    try {
        step();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        errors.push_back(std::move(e));
    } catch (py::builtin_exception& e) {
        e.set_error();
        errors.emplace_back();
    } catch (std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        errors.emplace_back();
    }
}

void call(py::handle action, const char* method) {
    ActionPtr native = as_action(action);
    if (!native) {
        action.attr(method)();
    } else if (method[0] == 'b') {
        native->before_rollback();
    } else {
        native->rollback();
    }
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
    py::object group = py::module_::import("builtins").attr("ExceptionGroup")(message, values);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(group.ptr())), group.ptr());
    throw py::error_already_set();
}

void rollback_all(py::list actions) {
    std::vector<py::error_already_set> errors;
    // A copy: a rollback never sees actions it adds itself.
    auto recorded = py::reinterpret_steal<py::list>(PySequence_List(actions.ptr()));
    if (!recorded) throw py::error_already_set();
    for (py::handle action : recorded) collecting(errors, [&] { call(action, "before_rollback"); });
    for (size_t i = recorded.size(); i-- > 0;)
        collecting(errors, [&] { call(recorded[i], "rollback"); });
    raise_together(errors, "Rollback failed");
}

}  // namespace tolcore::objects
