#include "tolcore/objects/classes/method.hpp"

#include <string>
#include <vector>

#include "tolcore/objects/base/rehash.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/classes/class_kind.hpp"
#include "tolcore/objects/classes/class_services.hpp"
#include "tolcore/objects/classes/class_source.hpp"
#include "tolcore/objects/classes/wrapper_descriptor.hpp"
#include "tolcore/objects/module/sandbox_references.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

namespace {

bool is_python_function(Kind&, py::handle, py::handle value, Container*) {
    return PyFunction_Check(value.ptr());
}

std::vector<Kind*> in_classes(Kind&) {
    return {&class_kind()};
}

// The Python functions a member node reaches: its function, or those of its children (the
// accessors of a property).
void functions_of(const BaseObject& node, std::vector<std::pair<py::object, py::object>>& out) {
    if (auto* function = dynamic_cast<const Function*>(&node)) {
        py::object f = function->get_function();
        if (PyFunction_Check(f.ptr())) out.emplace_back(f, node.symbol());
        return;
    }
    if (!node.is_container()) return;
    for (const auto& [name, child] : static_cast<const Container&>(node).children)
        functions_of(*child, out);
}

}  // namespace

void point_at_live_class(py::handle function, py::handle scratch, py::handle live) {
    if (!PyFunction_Check(function.ptr())) return;
    py::object closure = function.attr(pyutil::name<"__closure__">());
    if (closure.is_none()) return;
    py::object freevars = function.attr(pyutil::name<"__code__">()).attr("co_freevars");
    auto cells = py::reinterpret_borrow<py::tuple>(closure);
    auto names = py::reinterpret_borrow<py::tuple>(freevars);
    for (size_t i = 0; i < cells.size() && i < names.size(); ++i) {
        PyObject* cell = cells[i].ptr();
        PyObject* held = PyCell_GET(cell);
        bool class_cell = py::cast<std::string>(names[i]) == "__class__";
        if (class_cell || held == scratch.ptr()) pyutil::require(PyCell_Set(cell, live.ptr()));
    }
}

std::shared_ptr<Method> as_method(const NodePtr& node) {
    return std::dynamic_pointer_cast<Method>(node);
}

// ---- Method

Actions Method::delete_actions() {
    return Object::delete_actions();
}

Actions Method::compare(const NodePtr& new_obj) {
    // A method of the body that the new body leaves to the dataclass machinery (its own
    // `__repr__` taken out): the method generated for the new version takes its place, as the
    // generated one's update binds the body's method when a save adds one. It has no text of
    // its own to compare.
    const Kind& generated = wrapper_descriptor_kind();
    if (new_obj && new_obj->kind().derives_from(generated) && !kind().derives_from(generated))
        return {generated.action("Update").create(self_node(), new_obj)};
    return Function::compare(new_obj);
}

py::object Method::public_view() const {
    return to_public(public_api::view_class("Method"));
}

Actions Method::changed_closure(const NodePtr& new_obj) {
    return {kind().action("Rebind").create(self_node(), new_obj)};
}

Actions Method::other_definition(const NodePtr& new_obj) {
    return changed_closure(new_obj);
}

// ---- making a member anew

py::object scratch_class(const Object& new_class, const BaseObject& live_module,
                         const BaseObject& live_class) {
    // The header of a class nested in another (`class Timeout(Error):` inside `class Client:`)
    // reads the names of the enclosing class's body first, as the module's own run of the
    // statement finds them: the scratch namespace starts with the live enclosing class's
    // attributes (the statement's class is then bound over its namesake there).
    ContainerPtr outer = live_class.parent();
    py::dict scratch =
        outer && outer->parent() ? py::dict(outer->py_obj.attr("__dict__")) : py::dict();
    py::object made =
        run_class_statement(new_class, live_module, scratch, StatementRun::instrumented);
    // The class the statement made, also where its decorators returned another object.
    made = statement_class(made, new_class.symbol(), new_class.name,
                           py::getattr(live_module.py_obj, "__name__", py::none()));
    point_scratch_class_at_live(live_module, made, live_class.py_obj);
    return made;
}

NodePtr materialise_member(const BaseObject& member, Container& live_parent) {
    ContainerPtr member_parent = member.parent();
    if (!member_parent) throw std::runtime_error("Internal error: a member outside its class");
    std::shared_ptr<Class> owner = class_holding(*member_parent);
    auto live_module = live_parent.module();
    if (!live_module) throw std::runtime_error("Internal error: a live class outside a module");

    std::shared_ptr<Class> live_owner = class_holding(live_parent);
    py::object live_class = live_owner->py_obj;
    py::object made = scratch_class(*owner, *live_module, *live_owner);
    NodePtr scratch_node = owner->kind().create_for(
        {owner->module(), made, owner->key, owner->parent(), owner->symbol()});
    auto scratch = std::static_pointer_cast<Container>(scratch_node);
    scratch->process();

    std::string relative = member.fullname().substr(scratch_node->fullname().size() + 1);
    NodePtr found = scratch->get(relative);
    if (!found) {
        // The class body binds the member only under a condition the live module does not meet.
        refuse_member("Member not made", member);
    }
    py::object instrumenter = frame_instrumenter();
    std::vector<std::pair<py::object, py::object>> functions;
    functions_of(*found, functions);
    for (auto& [function, symbol] : functions) {
        if (!instrumenter.is_none() && !symbol.is_none()) {
            py::handle code_name = pyutil::name<"__code__">();
            py::setattr(function, code_name,
                        fingerprinted(instrumenter, function.attr(code_name), symbol));
        }
        point_at_live_class(function, made, live_class);
    }
    return found;
}

// ---- actions

void put_back(Container& holder, Object& member, const py::object& value) {
    if (value)
        holder.restore_child_value(member, value);
    else if (holder.bound_child_value(member))
        holder.remove_child_value(member);
}

NodePtr MethodAdd::materialise_method() const {
    return materialise_member(*obj, *parent);
}

void MethodAdd::execute(py::list actions) {
    record(actions);
    remember_slot(as_object(*obj));
    NodePtr made = materialise_method();
    std::optional<Rehash> rehash = rehash_for_member(parent->py_obj, made->name);
    py::setattr(parent->py_obj, py::str(made->name), made->py_obj);
    if (rehash) rehash->refill();
}

void MethodDeepUpdate::execute(py::list actions) {
    record(actions);
    ContainerPtr parent = require_parent(*obj, "a member's deep update");
    py::object made = materialise_member(*new_obj, *parent)->py_obj;
    new_obj->py_obj = made;
    collect_references(obj->py_obj, made);
}

void MethodRebind::post_init() {
    ObjectUpdate::post_init();
    const Object& live = as_object(*obj);
    saved_value = require_parent(live, "a member's update")->bound_child_value(live);
}

void MethodRebind::execute(py::list actions) {
    record(actions);
    const Object& live = as_object(*obj);
    ContainerPtr parent = require_parent(live, "a member's update");
    py::object made = materialise_member(*new_obj, *parent)->py_obj;
    std::optional<Rehash> rehash = rehash_for_member(parent->py_obj, live.name);
    parent->restore_child_value(live, made);
    if (rehash) rehash->refill();
}

void MethodRebind::rollback() {
    Object& live = as_object(*obj);
    ContainerPtr parent = require_parent(live, "rolling back a member's update");
    std::optional<Rehash> rehash = rehash_for_member(parent->py_obj, live.name);
    put_back(*parent, live, saved_value);
    if (rehash) rehash->refill();
}

// ---- the kind

Kind& method_kind() {
    static Kind& k = []() -> Kind& {
        Kind& m = declare_kind<Method>(
            function_kind(), "Method",
            {.weight = 10, .matches = &is_python_function, .container_class = &in_classes});
        declare_action<MethodAdd>(m, "Add");
        declare_action<MethodDeepUpdate>(m, "DeepUpdate");
        declare_action<MethodRebind>(m, "Rebind", {.name = "Update", .base = &m.action("Update")});
        return m;
    }();
    return k;
}

}  // namespace tolcore::objects
