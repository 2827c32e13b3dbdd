// The program's `sys.modules` entries under other names than the module's own, while a save's
// new text runs. A module may enter objects of its own there (`sys.modules["cfg"] = Settings()`,
// a `types.ModuleType` that it fills, `sys.modules["conf"] = CONF`): the program imports them by
// those names and changes them as it runs. The save's run enters its own objects again, and a
// later `import cfg` would find the run's, without what the program did with the first. For the
// scope, an entry that the run replaces and that no import gave (the program's object is no
// module that an import loaded, with its ModuleSpec) holds the program's object again at its end:
// the program keeps it, and its class takes the save's edits in place. Entries that the run adds,
// modules that it imports, and those it takes out are its own.
//
// What the run replaced is noted with the name of the run's namespace that binds its object,
// where one does (ModuleAliases): once the module's actions are applied, such an entry holds the
// object that the live module binds under that name (a `CONF` that the save computes anew, or the
// program's, which it keeps), as a fresh run leaves it.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace tolcore::objects {

namespace py = pybind11;

struct ModuleAlias {
    py::object key;        // the entry's name in sys.modules
    std::string bound_as;  // the run's name that binds the object the run entered, or empty
};

using ModuleAliases = std::vector<ModuleAlias>;

class ModuleAliasesKept {
public:
    // `own`: the module's own name, whose entry is kept elsewhere (sandbox_module_entry.hpp);
    // `aliases` receives what the run replaced, as the scope ends.
    ModuleAliasesKept(py::str own, py::object run_namespace, ModuleAliases& aliases);
    ~ModuleAliasesKept();
    ModuleAliasesKept(const ModuleAliasesKept&) = delete;
    ModuleAliasesKept& operator=(const ModuleAliasesKept&) = delete;

private:
    py::object modules_;  // sys.modules, or null when it is no dictionary
    py::object before_;   // its copy, as the run began
    py::str own_;
    py::object run_namespace_;
    ModuleAliases& aliases_;
};

// The entries set for a save (point_aliases_at_live): each with the object it held.
struct ModuleAliasesSet {
    py::list replaced;  // (key, previous object) pairs
};

// Gives each noted entry the object that `live_namespace` binds under the run's name of it;
// returns what they held.
ModuleAliasesSet point_aliases_at_live(const ModuleAliases& aliases, py::handle live_namespace);

// Puts the replaced objects back. Never raises.
void put_module_aliases_back(ModuleAliasesSet& set) noexcept;

}  // namespace tolcore::objects
