#include "tolcore/objects/values/reference.hpp"

#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/values/dictionary.hpp"
#include "tolcore/objects/values/function.hpp"
#include "tolcore/objects/values/kept_values.hpp"
#include "tolcore/objects/values/sequences.hpp"
#include "tolcore/pyutil/errors.hpp"

namespace tolcore::objects {

namespace {

bool is_alias(Kind&, py::handle, py::handle value, Container* container) {
    if (!container || BaseObject::is_primitive(value)) return false;
    // A value that a node holds has three references at least: the node's, the one of the
    // namespace that holds it and the one of the entries being walked now. With two or fewer,
    // no node holds it, and the search (a probe of every enclosing container) is spared: most
    // values of a large data structure are held once.
    if (Py_REFCNT(value.ptr()) <= 2) return false;
    return container->find_by_py_obj(value) != nullptr;
}

// Whether a node's live object keeps its identity across a reload: a list or dictionary bound
// directly in a module or class body.
bool keeps_live_object(const BaseObject& node) {
    if (!node.kind().derives_from(list_kind()) && !node.kind().derives_from(dictionary_kind()))
        return false;
    ContainerPtr holder = node.parent();
    return holder && holder->kind().is_a_symbolic_container();
}

// What the live class binds under the name of `member`, a node of the new tree in a class
// body: the method whose code its update replaced in place, or the one its addition made for
// the live class; never the copy that the new class statement made. Null for a node that is no
// class member of the new tree (a rollback writes back what the live tree held), or whose
// class or name the live program does not have.
py::object live_member(BaseObject& member, Container& live) {
    ContainerPtr holder = member.parent();
    if (!holder || !holder->parent() || !holder->kind().is_a_symbolic_container()) return {};
    auto own_module = member.module();
    auto live_module = as_container(live.module());
    if (!own_module || !live_module || own_module->py_obj.is(live_module->py_obj)) return {};
    auto live_class = as_container(live_module->get(holder->relative_name()));
    return live_class ? live_class->bound_child_value(as_object(member)) : py::object();
}

}  // namespace

void Reference::post_init() {
    Object::post_init();
    ContainerPtr holder = parent();
    if (!holder) pyutil::assertion_failed("A reference needs its container");
    NodePtr found = holder->find_by_py_obj(py_obj);
    if (!found) pyutil::assertion_failed("A reference needs a node holding its value");
    target_ = found->self_node();
}

NodePtr Reference::target() const {
    NodePtr node = target_.lock();
    return node ? node->handle() : nullptr;
}

void Reference::reclass_instance(Container& container) {
    NodePtr aliased = target_.lock();
    if (!aliased) pyutil::assertion_failed("The target of a reference is gone");
    as_object(*aliased).reclass_instance(container);
    py_obj = aliased->py_obj;
    if (py::object bound = live_member(*aliased, container)) {
        py_obj = bound;
        return;
    }
    if (!keeps_live_object(*aliased)) return;
    auto live_module = as_container(container.module());
    NodePtr live = live_module ? live_module->get(aliased->relative_name()) : nullptr;
    if (live && &live->kind() == &aliased->kind()) py_obj = live->py_obj;
}

bool Reference::same_value(const BaseObject& other) const {
    if (const auto* fresh = dynamic_cast<const Reference*>(&other)) {
        NodePtr mine = target_.lock(), theirs = fresh->target_.lock();
        if (mine && theirs && mine->relative_name() != theirs->relative_name()) return false;
    }
    return Object::same_value(other);
}

namespace {

// Whether the new text defines `alias`'s name on its own (`resize = scale` saved as `def
// resize`): the module's name holds a function named otherwise, and the new one is of its name.
bool defined_again(const Reference& alias, const NodePtr& new_obj) {
    auto owner = alias.module();
    if (!owner || alias.parent().get() != owner.get() || !PyFunction_Check(alias.py_obj.ptr()))
        return false;
    auto function = as_function(new_obj);
    if (!function || !PyFunction_Check(function->py_obj.ptr())) return false;
    auto named = [](py::handle value) {
        return py::cast<std::string>(py::str(value.attr("__name__")));
    };
    return named(function->py_obj) == alias.name && named(alias.py_obj) != alias.name;
}

}  // namespace

Actions Reference::compare(const NodePtr& new_obj) {
    // Its definition runs in the live module, as that of a name the save adds: compared as
    // values, the two functions hold alike attributes and would count as the same.
    if (defined_again(*this, new_obj))
        return {new_obj->kind().action("Add").create(new_obj, parent())};
    auto fresh = std::dynamic_pointer_cast<Reference>(new_obj);
    NodePtr mine = target_.lock(), theirs = fresh ? fresh->target_.lock() : nullptr;
    if (mine && theirs && &mine->kind() == &theirs->kind() && keeps_live_object(*mine) &&
        mine->relative_name() == theirs->relative_name())
        return {};
    // An alias whose statements did not change, and read no name the reload rebinds, keeps
    // its value as a variable does (`DEFAULT = MISSING` beside a kept sentinel).
    Actions actions = Object::compare(new_obj);
    if (!actions.empty() && source_keeps_value(*this, as_object(*new_obj))) return {};
    // One of the same name follows it: it keeps the live value while its target keeps its own.
    if (!actions.empty() && mine && theirs && mine->relative_name() == theirs->relative_name() &&
        keep_alias(*this, as_object(*new_obj), as_object(*mine)))
        return {};
    return actions;
}

Kind& reference_kind() {
    static Kind& k = declare_kind<Reference>(
        object_kind(), "Reference",
        {.weight = 10000, .matches = &is_alias, .container_class = &in_containers});
    return k;
}

}  // namespace tolcore::objects
