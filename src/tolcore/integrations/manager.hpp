// The plug-in manager (tolvane.tolcore.integrations.manager): the engine's one way to the
// framework integrations. It holds the plug-in classes not active yet (`candidates`: Flask,
// pandas, Django, SQLAlchemy), activates each once, on the first import of a module of its
// framework (the first dotted part of the name, ignoring case), hands every imported module
// object once to the active plug-ins (`plugins`, in activation order, which frame reloading
// reads too), fans the engine's reload and file events out to them, gathers their object kinds
// and offers a scope over their reload contexts.
//
// Concurrent imports: the manager holds no lock across the plug-ins' code. A class being
// activated on one thread is not activated again by another; the modules that other threads
// report meanwhile reach the new plug-in once it is active. An object without a text
// `__name__` is skipped.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

namespace tolcore::integrations {

namespace py = pybind11;

class PluginManager {
public:
    explicit PluginManager(py::object core);

    py::object core;
    py::list plugins;
    // The plug-in classes not active yet, made on the first read or for the first module of
    // one of their frameworks.
    py::list& candidates();

    void on_import(py::handle module);
    void on_before_reload(py::handle path);
    void on_after_reload(py::handle path, py::handle actions);
    // After a burst of saves was rolled back: `actions` are those it undid.
    void on_after_rollback(py::handle path, py::handle actions);
    void on_other_modified(py::handle path);
    py::list equality_comparers();
    // The modules handed to the plug-ins, in that order.
    py::list seen_modules() const;

private:
    struct Activation;
    struct Activated {
        py::object plugin;
        std::shared_ptr<Activation> record;
    };

    bool is_activating(py::handle cls) const;
    void activate(py::handle cls, std::vector<Activated>& activated);
    void deliver(py::handle module);

    py::list candidates_;
    bool candidates_made_ = false;
    std::unordered_set<PyObject*> seen_;
    py::list seen_order_;
    std::vector<std::shared_ptr<Activation>> activating_;
};

// The body of tolvane.tolcore.integrations.manager (the package declares it).
void manager_body(py::module_& m);

// A new manager for the engine `core`.
py::object make_plugin_manager(py::handle core);

// The manager's `on_import`, without a Python call when `manager` is one of ours.
void announce_import(py::handle manager, py::handle module);

// The reload scope: each active plug-in's `reload_context(first, second)` is made, then entered
// in activation order, each entry giving back a pair, of which `block` receives the last; the
// contexts are left in reverse order, with the block's exception when it raised (which then
// passes on unchanged), with none otherwise. A manager of another kind runs the block alone.
void in_reload_scope(py::handle manager, py::object first, py::object second,
                     const std::function<void(py::object, py::object)>& block);

}  // namespace tolcore::integrations
