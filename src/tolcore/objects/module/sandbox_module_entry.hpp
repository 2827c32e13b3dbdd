// The program's `sys.modules` entry of the module while a save's new text runs. A module may put
// another object there under its own name (`sys.modules[__name__] = Settings()`, a module
// subclass that wraps it): the program's imports and the names it bound hold that object. The
// save's run does the same, and a fresh run reads the entry as its body starts, where it holds
// the module being run (`_real = sys.modules[__name__]`). For the scope, the entry holds the live
// module, which the run stands beside (the entry the engine's sandbox gives the run when the
// program left it alone); at its end the entry holds what it held before the run, whatever the
// run wrote there, also when the run raised: the program keeps the object it imported, whose
// class and functions the update then changes in place.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

class ModuleEntryKept {
public:
    // `live` is the live module (None: there is none, and the scope does nothing).
    ModuleEntryKept(py::str name, py::object live);
    ~ModuleEntryKept();
    ModuleEntryKept(const ModuleEntryKept&) = delete;
    ModuleEntryKept& operator=(const ModuleEntryKept&) = delete;

private:
    py::object modules_;  // sys.modules, or null when the scope does nothing
    py::str name_;
    py::object before_;  // the entry as the run began, or null: there was none
};

}  // namespace tolcore::objects
