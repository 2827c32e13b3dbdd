// Registrations that an object a decorator returned keeps of the module's own definitions: the
// tables in its attribute mapping (dictionaries) whose entries hold definitions of the module
// that the text decorated through the object's name, as a command group's `commands` holds each
// `@cli.command()` over a `def` of its module (`cli.commands["hello"]`).
//
// A fresh run of the saved text fills such a table anew; the live one was filled by the first
// run's text, so a save keeps it in step with the new run's table:
//   - an entry of a definition that the new run's table lacks (a command renamed through its
//     decorator, `@cli.command("hi")`, moved to another group, or left undecorated) leaves the
//     live table (`RegistrationsUpdate`, the UpdateRegistrations action of the kind), put back
//     by its rollback;
//   - an object made anew over the live module (a group whose decorator was edited) takes the
//     entries of the live one that the new run's table holds too: the statements below its
//     definition, which registered them, do not run again.
// Entries of other values (a cache's results), of definitions of other modules or registered
// otherwise (a call the program made), and tables whose keys are not texts, are left alone.
#pragma once

#include <vector>

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/values/function.hpp"

namespace tolcore::objects {

// One entry of a table.
struct Registration {
    py::object table;
    py::object key;
};

// The entries of the tables of `live`, a node of the module's own decorated object, that the
// table of the same name of `fresh` (the new run's object) lacks, and that hold a definition of
// the module that the old text decorated through the name of `live`.
std::vector<Registration> stale_registrations(const Function& live, py::handle fresh);

// Gives `made`, the object that a deep update of `live` made anew over the live module, the
// entries of the tables of `old_value` (the object the program held) that hold a definition of
// the module decorated through the name of `live`, where `run` (the new run's object) has an entry
// of that key too and `made` has none.
void carry_registrations(const Object& live, py::handle old_value, py::handle made, py::handle run);

class RegistrationsUpdate : public ObjectUpdate {
public:
    using ObjectUpdate::ObjectUpdate;
    std::vector<Registration> stale;
    void execute(py::list actions) override;
    void rollback() override;

private:
    std::vector<std::pair<Registration, py::object>> removed_;  // with the value each held
};

// Declares the UpdateRegistrations action of a kind (late, after the definitions' own updates).
void declare_registrations_update(Kind& kind);

// `actions`, then the UpdateRegistrations action of `live` against `new_obj` when a table of
// its object holds a stale registration.
Actions with_registrations_update(Function& live, Actions actions, const NodePtr& new_obj);

}  // namespace tolcore::objects
