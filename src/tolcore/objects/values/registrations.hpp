// Registrations of the module's own definitions in the tables of the objects their decorators
// call through: a command group's `commands` holds each `@cli.command()` over a `def`
// (`cli.commands["hello"]`), whether the group is a decorated function of the module
// (`@click.group()`), a variable (`cli = click.Group()`) or imported from another module. A table
// is a dictionary, keyed by texts, of the object's own attribute mapping.
//
// A fresh run of the saved text fills such a table anew; the live one was filled by the first
// run's text, so a save keeps it in step with the new run's table (`RegistrationsUpdate`, the
// UpdateRegistrations action of the decorated kind, put back by its rollback):
//   - the entry of a definition under a key where the new run's table does not hold the new
//     run's object (a command renamed through its decorator, `@cli.command("hi")`, moved to
//     another group, or left undecorated) leaves the live table, whichever module the table's
//     object belongs to;
//   - the tables of a decorated object of the module follow those of the run's object of its
//     name, for the entries that hold function definitions of the module: one the run's table
//     holds under a key holds the live definition of its name (an `add_command(hello, "hey")`
//     statement that the save added), one it lacks leaves, and an object made anew over the
//     live module (a group whose decorator was edited) is filled so, since the statements below
//     its definition, which registered them, do not run again.
// Entries of other values (a cache's results) or of other modules' definitions, and tables whose
// keys are not texts, are left alone.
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

// One change of a table: its entry `key` set to `value`, or removed where `value` is null.
struct TableEdit {
    py::object table;
    py::object key;
    py::object value;
};

// The entries that hold the object of `live`, a decorated definition of the module, in the
// tables of the objects its old decorator lines call through (`cli` of `@cli.command()`, looked
// up in the live module), where the table of the same object of the new run (looked up in the
// run's module) does not hold the object of `new_obj`, the definition's new node, under the key.
std::vector<Registration> stale_registrations(const Function& live, const NodePtr& new_obj);

class RegistrationsUpdate : public ObjectUpdate {
public:
    using ObjectUpdate::ObjectUpdate;
    std::vector<Registration> stale;
    // Whether the tables of the node's own object follow those of the new run's object, as
    // they are when the action runs (after the definitions' own updates).
    bool follows_run = false;
    void execute(py::list actions) override;
    void rollback() override;

private:
    std::vector<TableEdit> done_;  // each with the value its entry held before, or null
};

// Declares the UpdateRegistrations action of a kind (late, after the definitions' own updates).
void declare_registrations_update(Kind& kind);

// `actions`, then the UpdateRegistrations action of `live` against `new_obj` when a table
// holds a stale registration of its object.
Actions with_registrations_update(Function& live, Actions actions, const NodePtr& new_obj);

}  // namespace tolcore::objects
