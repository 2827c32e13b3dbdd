// The base of the object kinds of class members that a framework keeps in its model of a class
// (an SQLAlchemy mapping's columns and relationships, a Django model's fields), and of the
// objects at the top of a module that the framework's other modules extend (a Flask
// application, with the routes of every module; an SQLAlchemy declarative base, with every
// model's mapping). The live one belongs to the framework's model, which no save can change in
// place (the database holds the table, other modules registered on the object):
// - a member that the class body binds keeps its value while its statements are unchanged (as a
//   variable keeps its value), and a save that adds, removes or changes one is refused
//   ("Mapped attribute added: shop.User.email."), so that it comes with a restart;
// - a member that the framework made itself (a reverse accessor, a backref), which no statement
//   of the class body binds, is the framework's: no save changes it.
#pragma once

#include <vector>

#include "tolcore/objects/base/foreigner.hpp"
#include "tolcore/objects/base/kind_bindings.hpp"
#include "tolcore/objects/classes/class_kind.hpp"
#include "tolcore/objects/values/high_priority.hpp"
#include "tolcore/objects/values/values.hpp"

namespace tolcore::integrations {

namespace objects = tolcore::objects;
namespace py = pybind11;

class HeldMemberObject : public objects::HighPriorityObject {
public:
    using HighPriorityObject::HighPriorityObject;
    objects::Actions compare(const objects::NodePtr& new_obj) override;
    objects::Actions add_actions(const objects::ContainerPtr& parent) override;
    objects::Actions delete_actions() override;

protected:
    // What the refusals call the member ("Mapped attribute").
    virtual const char* held_as() const { return "Held member"; }

private:
    [[noreturn]] void refuse(const char* how) const;
};

// Whether `value` is an instance of the class `class_name` of the module `module_name` (its
// subclasses' too), when the program has loaded that module; false before.
bool instance_of_loaded(py::handle value, const char* module_name, const char* class_name);

// Where a held value sits: in classes (a member), or at the top of modules (an application
// object that the framework's other modules extend).
enum class HeldIn { classes, modules };

// The kind of `Member` (a HeldMemberObject), `name`, for the members of classes (or the names of
// modules) that `matches` recognises; declared on first use.
template <class Member>
objects::Kind& held_member_kind(const char* name,
                                bool (*matches)(objects::Kind&, py::handle, py::handle,
                                                objects::Container*),
                                HeldIn held_in = HeldIn::classes) {
    static objects::Kind& k = objects::declare_kind<Member>(
        objects::high_priority_object_kind(), name,
        {.matches = matches,
         .container_class = held_in == HeldIn::classes
         ? +[](objects::Kind&) -> std::vector<objects::Kind*> { return {&objects::class_kind()}; }
         : +[](objects::Kind&) -> std::vector<objects::Kind*> {
               return {&objects::module_kind()};
           }});
    return k;
}

// Binds the class of `kind` (a kind of `Member`) into the integration's module `m` as
// `class_name`: pybind11 registers a class once per process, so a later body binds the made one.
template <class Member>
void bind_held_member_kind(py::module_& m, objects::Kind& kind, const char* class_name) {
    static PyObject* made = nullptr;
    if (made) {
        m.attr(class_name) = py::handle(made);
        return;
    }
    objects::values_module();
    auto cls = objects::bind_kind<Member, objects::HighPriorityObject>(m, kind, class_name);
    objects::bind_node_constructor(cls, kind, objects::NodeFields::plain);
    made = cls.ptr();
}

// A held kind that `Spec` describes: `kind_name` and `class_name` (the kind's and its Python
// class's names), `held_as` (what the refusals call its values), `held_in` and
// `matches(kind, key, value, container)`. It gives the kind (declared on first use), the binding
// of its class into an integration's module, and that class.
template <class Spec>
class HeldValueObject : public HeldMemberObject {
public:
    using HeldMemberObject::HeldMemberObject;

protected:
    const char* held_as() const override { return Spec::held_as; }
};

template <class Spec>
struct HeldKind {
    using Member = HeldValueObject<Spec>;
    static objects::Kind& kind() {
        return held_member_kind<Member>(Spec::kind_name, &Spec::matches, Spec::held_in);
    }
    static void bind(py::module_& m) { bind_held_member_kind<Member>(m, kind(), Spec::class_name); }
    static py::object python_class() { return objects::class_of(&kind()); }
};

}  // namespace tolcore::integrations
