// The plugins that a save's run registers with a pluggy `PluginManager` of the program's. A
// plugin module that registers an object of its own at its top level (`TAX = Tax()`, then
// `pm.register(TAX)`) runs that call again in the sandbox, on the live manager: the run's object
// is registered beside the program's, and after the sweep (sandbox_references.hpp) both stand
// for the live object, so each of its hook implementations is called twice, where a fresh run
// registers it once. A run that failed or was refused would leave its object registered, its
// refused code answering.
//
// Each manager that the live module's names reach (one it binds, or one that a module it binds
// holds) is read before the run, with the names that the module bound its plugins under. Once
// the update's actions have applied, a plugin that the run registered under a name of its own
// namespace, where the live module's plugin of that name was registered before, is the run's
// repeat of it: the run's goes, unless the update bound the run's object under that name (its
// statement changed), when the program's earlier one goes in its place. So does one that the
// run bound under no name (`pm.register(Tax())`), of a class of the run's whose live class had
// such an object registered before. A rollback of the
// update, also of a run that failed or was refused, takes out what the run registered and
// registers again what it took out. Nothing is read while pluggy is not loaded.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "tolcore/objects/module/module.hpp"

namespace tolcore::objects {

class RunPlugins {
public:
    // Reads the managers that the names of `live` reach, before the run.
    void read(const Module& live);
    // Takes out the run's repeats of the program's plugins, once the update's actions of the
    // run of `sandbox` have applied.
    void settle(const Module& live, const Module& sandbox);
    // Takes out what the run registered, and registers again what settling took out.
    void restore();

private:
    struct Manager {
        py::object manager;
        py::dict names;    // plugin name -> plugin, at the read
        py::dict binding;  // name in the live module -> the plugin it bound, at the read
    };
    // Whether `made`, a plugin that the run registered and bound under no name, is of a run's
    // class whose live class had a plugin registered before that the live module binds nowhere.
    static bool repeats_unbound_plugin(py::handle made, const Manager& manager, py::handle own,
                                       py::handle run);
    std::vector<Manager> read_;
    std::vector<std::pair<py::object, py::tuple>> taken_out_;  // manager, (name, plugin)
};

}  // namespace tolcore::objects
