// The live module as the program holds it, while a save's new text runs beside it and reaches it
// through `sys.modules`:
//
// - The program's `sys.modules` entry of the module. A module may put another object there under
//   its own name (`sys.modules[__name__] = Settings()`, a module subclass that wraps it): the
//   program's imports and the names it bound hold that object. The save's run does the same, and
//   a fresh run reads the entry as its body starts, where it holds the module being run (`_real =
//   sys.modules[__name__]`). For the scope, the entry holds the live module, which the run stands
//   beside (the entry the run reads when the program left it alone); at its end the entry holds
//   what it held before the run, whatever the run wrote there: the program keeps the object it
//   imported, whose class and functions the update then changes in place.
// - The live module's class. `sys.modules[__name__].__class__ = Module` (a module subclass with
//   properties) gives the live module the run's class, whose methods read the run's namespace,
//   and which later saves no longer edit: at the scope's end the live module has the class it had
//   before the run, the live class that the update edits. The class the run gave it is noted;
//   once the module's actions apply, the live module takes the class that the live namespace
//   binds under that class's name, where it has another (a save that adds the assignment), and
//   the rollback gives it back the one it had.
//
// Both are put back also when the run raised.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

class ModuleEntryKept {
public:
    // `live` is the live module (None: there is none, and the scope does nothing); the class
    // that the run gave it goes to `run_class`, which stays null when the run gave none.
    ModuleEntryKept(py::str name, py::object live, py::object& run_class);
    ~ModuleEntryKept();
    ModuleEntryKept(const ModuleEntryKept&) = delete;
    ModuleEntryKept& operator=(const ModuleEntryKept&) = delete;

private:
    py::object modules_;  // sys.modules, or null when the scope does nothing
    py::str name_;
    py::object before_;  // the entry as the run began, or null: there was none
    py::object live_;    // the live module, or null
    py::object class_;   // the live module's class as the run began
    py::object* run_class_;
};

// Once the module's actions applied: gives `module` the class that its namespace binds under the
// name of `run_class` (the class the run gave the module, or null), where that is a module class
// other than the module's own. Returns the class it replaced, null when it changed nothing.
py::object give_module_class_of_run(py::handle module, py::handle run_class);

// The rollback of give_module_class_of_run: `module` gets `replaced` back (null: nothing).
void put_module_class_back(py::handle module, py::object replaced);

}  // namespace tolcore::objects
