// Registrations of the module's own definitions in the tables of the objects their decorators
// call through: a command group's `commands` holds each `@cli.command()` over a `def`
// (`cli.commands["hello"]`), whether the group is a decorated function of the module
// (`@click.group()`), a variable (`cli = click.Group()`) or imported from another module. A table
// is a dictionary, keyed by texts, of the object's own attribute mapping.
//
// A fresh run of the saved text fills such a table anew; the live one was filled by the first
// run's text, so a save keeps it in step with the new run's table:
//   - the entry of a definition under a key where the new run's table does not hold the new
//     run's object (a command renamed through its decorator, `@cli.command("hi")`, moved to
//     another group, or left undecorated) leaves the live table (`RegistrationsUpdate`, the
//     UpdateRegistrations action of the definition's kind), put back by its rollback;
//   - an object made anew over the live module (a group whose decorator was edited) takes the
//     entries of the live one that the new run's table holds too: the statements below its
//     definition, which registered them, do not run again.
// Entries of other values (a cache's results), of definitions registered otherwise (a call the
// program made), and tables whose keys are not texts, are left alone.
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

// The entries that hold the object of `live`, a decorated definition of the module, in the
// tables of the objects its old decorator lines call through (`cli` of `@cli.command()`, looked
// up in the live module), where the table of the same object of the new run (looked up in the
// run's module) does not hold the object of `new_obj`, the definition's new node, under the key.
std::vector<Registration> stale_registrations(const Function& live, const NodePtr& new_obj);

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

// `actions`, then the UpdateRegistrations action of `live` against `new_obj` when a table
// holds a stale registration of its object.
Actions with_registrations_update(Function& live, Actions actions, const NodePtr& new_obj);

}  // namespace tolcore::objects
