// The base of the object kinds of class members that a framework keeps in its model of a class
// (an SQLAlchemy mapping's columns and relationships, a Django model's fields). The live one
// belongs to the framework's model of the live class, which no save can change in place (the
// database holds the table):
// - a member that the class body binds keeps its value while its statements are unchanged (as a
//   variable keeps its value), and a save that adds, removes or changes one is refused
//   ("Mapped attribute added: shop.User.email."), so that it comes with a restart;
// - a member that the framework made itself (a reverse accessor, a backref), which no statement
//   of the class body binds, is the framework's: no save changes it.
#pragma once

#include "tolcore/objects/values/high_priority.hpp"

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

}  // namespace tolcore::integrations
