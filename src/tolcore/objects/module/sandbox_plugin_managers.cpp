/*
 * Compares the plugin tables of pluggy managers before and after a sandbox run, and unregisters
 * plugins that the run duplicated. The read stores a snapshot for each manager, settling looks for
 * plugin names the snapshot lacks and logs each earlier plugin it removes, and restoring uses both
 * the snapshot and the log to go back. The read must therefore come before the run, since a
 * manager it did not record is left alone by the later steps. Plugins are matched by object
 * identity, not equality.
 */
#include "tolcore/objects/module/sandbox_plugin_managers.hpp"

#include <unordered_set>

#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

using pyutil::items_of;
using pyutil::values_of;

// The manager's plugins by name, as its own listing gives them (a blocked name holds None).
py::dict plugins_by_name(py::handle manager) {
    py::dict found;
    for (py::handle pair : manager.attr("list_name_plugin")()) {
        py::tuple entry = py::reinterpret_borrow<py::tuple>(pair);
        if (!entry[1].is_none()) found[entry[0]] = entry[1];
    }
    return found;
}

bool is_registered(py::handle manager, py::handle plugin) {
    return pyutil::truth(manager.attr("is_registered")(plugin));
}

}  // namespace

void RunPlugins::read(const Module& live) {
    // Cleared before the early return, so that without pluggy or a namespace dict the later steps
    // find nothing to do.
    read_.clear();
    taken_out_.clear();
    py::object pluggy = pyutil::loaded_module("pluggy");
    py::object own = attribute_mapping(live.py_obj);
    if (!pluggy || !own || !PyDict_Check(own.ptr())) return;
    py::object manager_type = pluggy.attr("PluginManager");
    std::unordered_set<PyObject*> seen;
    auto add = [&](py::handle value) {
        // A manager reached by two names is recorded once; otherwise restoring would go through
        // its plugins twice.
        if (!has_type(value, manager_type) || !seen.insert(value.ptr()).second) return;
        Manager manager{py::reinterpret_borrow<py::object>(value), plugins_by_name(value),
                        py::dict()};
        std::unordered_set<PyObject*> plugins;
        for (py::handle plugin : values_of(manager.names)) plugins.insert(plugin.ptr());
        for (py::handle item : items_of(own)) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            // A plugin bound under two names gets an entry for each, so either name finds it when
            // settling.
            if (plugins.count(pair[1].ptr())) manager.binding[pair[0]] = pair[1];
        }
        read_.push_back(std::move(manager));
    };
    for_each_value_reached(own, add);
}

void RunPlugins::settle(const Module& live, const Module& sandbox) {
    py::object own = attribute_mapping(live.py_obj);
    py::object run = attribute_mapping(sandbox.py_obj);
    if (read_.empty() || !own || !run || !PyDict_Check(run.ptr())) return;
    for (const Manager& manager : read_) {
        // The listing is copied into a new dict, so unregistering inside the loop does not disturb
        // the iteration.
        for (py::handle item : items_of(plugins_by_name(manager.manager))) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            if (pyutil::dict_entry(manager.names, pair[0])) continue;  // the program's
            py::object made = pair[1];
            // The name that the run bound its plugin under, where the live module's plugin of
            // that name was registered before the run.
            bool named = false;
            for (py::handle bound : items_of(run)) {
                py::tuple entry = py::reinterpret_borrow<py::tuple>(bound);
                if (entry[1].ptr() != made.ptr()) continue;
                // Set before the look-up of an earlier plugin: one bound under a name new to the
                // module, such as an added VAT = Vat(), stays registered and skips the unbound
                // check below.
                named = true;
                py::object earlier = pyutil::dict_entry(manager.binding, entry[0]);
                if (!earlier || !is_registered(manager.manager, earlier)) continue;
                py::object now = pyutil::dict_entry(own, entry[0]);
                if (now && now.is(made)) {
                    // The name is asked for first, because the manager forgets it on unregistering
                    // and restoring needs it.
                    py::object name = manager.manager.attr("get_name")(earlier);
                    manager.manager.attr("unregister")(earlier);
                    taken_out_.emplace_back(manager.manager, py::make_tuple(name, earlier));
                } else {
                    manager.manager.attr("unregister")(made);
                }
                // One matching name settles the plugin; going on to a second could unregister it
                // again.
                break;
            }
            // An object that no name binds (`pm.register(Tax())`): the run's repeat of one that
            // the manager held before, of the live class its class stands for, bound nowhere.
            if (!named && repeats_unbound_plugin(made, manager, own, run))
                manager.manager.attr("unregister")(made);
        }
    }
}

bool RunPlugins::repeats_unbound_plugin(py::handle made, const Manager& manager, py::handle own,
                                        py::handle run) {
    auto* cls = reinterpret_cast<PyObject*>(Py_TYPE(made.ptr()));
    py::object live_class;
    for (py::handle item : items_of(run)) {
        py::tuple entry = py::reinterpret_borrow<py::tuple>(item);
        if (entry[1].ptr() != cls) continue;
        py::object found = pyutil::dict_entry(own, entry[0]);
        // A class that both namespaces share, such as an imported one, is not the run's own copy
        // and proves no repeat.
        if (found && PyType_Check(found.ptr()) && found.ptr() != cls) live_class = found;
        break;
    }
    if (!live_class) return false;
    std::unordered_set<PyObject*> bound;
    for (py::handle plugin : values_of(manager.binding)) bound.insert(plugin.ptr());
    // The type must match exactly, so an instance of a subclass does not count.
    for (py::handle plugin : values_of(manager.names))
        if (reinterpret_cast<PyObject*>(Py_TYPE(plugin.ptr())) == live_class.ptr() &&
            !bound.count(plugin.ptr()))
            return true;
    return false;
}

void RunPlugins::restore() {
    for (const Manager& manager : read_)
        for (py::handle item : items_of(plugins_by_name(manager.manager))) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            if (!pyutil::dict_entry(manager.names, pair[0]))
                manager.manager.attr("unregister")(pair[1]);
        }
    // Runs after the run's plugins are out, and skips a plugin that is registered again already,
    // which pluggy would refuse with an error.
    for (auto& [manager, entry] : taken_out_)
        if (!is_registered(manager, entry[1]))
            manager.attr("register")(entry[1], py::arg("name") = entry[0]);
    read_.clear();
    taken_out_.clear();
}

}  // namespace tolcore::objects
