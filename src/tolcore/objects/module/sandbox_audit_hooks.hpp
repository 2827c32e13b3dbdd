// Audit hooks while a save's new text runs: the interpreter keeps every hook that
// `sys.addaudithook(on_event)` adds for the rest of the process, and none can be taken out, so a
// module's top-level call would add one more hook at each save, the run's own function, which
// runs on the run's module variables and keeps that save's code: the program would see each
// event once more for every save. For the scope, a hook that the new text adds on the thread
// that opened it is not added where it is the run's own (a function whose globals are the run's
// namespace, or a method or partial of one: the program keeps its hook, whose code follows the
// save in place, as any function's) or one the interpreter holds already (another module's
// function, added again). Other threads' calls, and a hook of a module that the new text imports
// for the first time, are the interpreter's own. The scope replaces `sys.addaudithook`, which
// the program's code looks up at each call.
//
// Once the module's actions are applied (add_asked_audit_hooks), a run's hook that the run's
// namespace binds by name is added as the live module binds it, where the interpreter does not
// hold that function yet: a hook that the save adds. An update rolled back takes out what it
// added (remove_added_audit_hooks); a hook that a save stops adding stays, as the interpreter
// keeps it.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace tolcore::objects {

namespace py = pybind11;

class AuditHooksKept {
public:
    // `named`: receives the names that bind the run's hooks, in their order, as the run ends.
    AuditHooksKept(py::object run_namespace, std::vector<std::string>& named);
    ~AuditHooksKept();
    AuditHooksKept(const AuditHooksKept&) = delete;
    AuditHooksKept& operator=(const AuditHooksKept&) = delete;

private:
    py::object sys_;        // the sys module, while the scope replaced its function
    py::object saved_;      // its own `addaudithook`
    py::object namespace_;  // the run's module namespace
    py::list asked_;        // the run's hooks, as the run gave them
    std::vector<std::string>& named_;
};

// Adds the live module's functions of `named` that the interpreter does not hold as hooks yet;
// returns those it added. Raises what adding a hook raises.
py::list add_asked_audit_hooks(py::handle live_namespace, const std::vector<std::string>& named);

// Takes out the hooks that add_asked_audit_hooks returned. Never raises.
void remove_added_audit_hooks(py::handle added) noexcept;

}  // namespace tolcore::objects
