// The module update: the action that brings one live module up to date with its saved file.
// Executing it rebuilds the live tree, runs the new text in a sandbox, compares the two trees,
// executes the resulting actions in priority order and lets the live module, and the source
// index, adopt the new symbol table. The module's own actions are prepared first and then
// executed in one span that no other thread of the program enters (pyutil/exclusive_span.hpp);
// the module updates of the modules that use it (priority 50) follow, each its own span, and a
// module the pass already updates is skipped. Rolling it back gives both the
// previous table again; the child actions undo their own changes.
//
// An update acts on `current_module`: what the registry holds under the module's name now,
// which is a newer Module once the file was imported again.
//
// The update of a user brings its module up to date from its file, unless the file is one whose
// saved text is held back (a rollback kept the module at its old code, RunningTextScope): it
// then runs the text the module runs now, its last applied text, so that the user's names follow
// the module it uses while the held change neither applies with it nor fails it.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/classes/inherited_abstract_methods.hpp"
#include "tolcore/objects/module/foreign_dispatchers.hpp"
#include "tolcore/objects/module/foreign_entries.hpp"
#include "tolcore/objects/module/run_finalizers.hpp"
#include "tolcore/objects/module/sandbox_builtins.hpp"
#include "tolcore/objects/module/sandbox_exit_handlers.hpp"
#include "tolcore/objects/module/sandbox_log_handlers.hpp"
#include "tolcore/objects/module/sandbox_module_aliases.hpp"
#include "tolcore/objects/module/sandbox_overloads.hpp"
#include "tolcore/objects/module/sandbox_pickle_extensions.hpp"
#include "tolcore/objects/module/sandbox_plugin_managers.hpp"
#include "tolcore/objects/module/sandbox_process_hooks.hpp"
#include "tolcore/objects/module/sandbox_process_settings.hpp"
#include "tolcore/objects/module/sandbox_readline_hooks.hpp"
#include "tolcore/objects/module/sandbox_signals.hpp"
#include "tolcore/objects/module/sandbox_timers.hpp"
#include "tolcore/objects/module/sandbox_tracers.hpp"
#include "tolcore/objects/module/sandbox_warning_filters.hpp"

namespace tolcore::objects {

class Module;
class SandboxModule;

class UpdateModule : public Action {
public:
    UpdateModule(const ActionKind& kind, NodePtr obj, py::dict path_modules,
                 std::string module_fullname);

    py::dict path_modules;  // the registry's own table of the file
    std::string module_fullname;
    py::object old_symbol;           // null until execute
    bool from_running_text = false;  // runs the module's last applied text, not its file's
    bool left_unchanged = false;     // the file was empty: nothing of it was applied

    std::shared_ptr<Module> current_module() const;

    void execute(py::list actions) override;
    void rollback() override;
    std::string describe() const override;
    std::string describe_pretty() const override;

    // One update per module loaded from the file, in the registry's order.
    static Actions create_for(py::handle path);
    // The same for a file whose modules use one that the pass updates: from the text they run
    // now where the file's change is held back on this thread (RunningTextScope).
    static Actions create_for_users(py::handle path);

private:
    // Executes the actions that the comparison found (sorted by priority), then points what
    // the sandbox's run left in the program's registries at the live definitions
    // (sandbox_references.hpp), registers the exit handlers that the save adds and sets the
    // signal handlers that its changed statements set (sandbox_signals.hpp), puts in their
    // loggers the logging handlers that the module now binds (sandbox_log_handlers.hpp), before the
    // updates of the modules that use this one.
    void apply(const Actions& found, py::list actions, const Module& module,
               const SandboxModule& sandbox);

    bool committed_ = false;  // the index took the new table
    // The module's own actions changed what a subclass check may answer: their rollback
    // changes it back, and the abstract classes' caches hold what was asked meanwhile.
    bool changed_subclass_answers_ = false;
    // The live subclasses of the classes whose members the module's own actions change, with
    // the abstract methods they held: given back by the rollback.
    InheritedAbstractMethods inherited_abstract_methods_;
    // The program's objects in the other modules' dictionaries that the run stores into.
    ForeignEntries foreign_entries_;
    // The registries of other modules' single-dispatch functions that the run registers in.
    ForeignDispatchers foreign_dispatchers_;
    // The plugins that the run registers with the program's pluggy managers.
    RunPlugins run_plugins_;
    // The exit handlers registered once the actions were applied (those that the save adds)
    // and the program's that the save's edited ones took the place of: put back by the
    // rollback.
    ExitHandlersChanged changed_exit_handlers_;
    // The audit, fork and codec hooks added once the actions were applied (those that the save
    // adds): taken out again by the rollback.
    ProcessHooksAdded added_process_hooks_;
    // The settings of the process before the run, and those that the save's added or changed
    // statements set: set back by the rollback.
    ProcessSettings process_settings_;
    // The signal handlers that the save's added or changed statements set, with those they
    // replaced: set back by the rollback.
    SignalHandlersSet set_signal_handlers_;
    // The trace and profile functions that the save's added or changed statements set on the
    // main thread, with those they replaced: set back by the rollback.
    TracersSet set_tracers_;
    // The readline hooks that the save's added or changed statements set, with those they
    // replaced: set back by the rollback.
    ReadlineHooksSet set_readline_hooks_;
    // The built-in names that the save's added or changed statements write, with the values
    // they replaced: put back by the rollback.
    BuiltinsSet set_builtins_;
    // The entries of sys.modules given the objects that the live module binds, with those they
    // held: put back by the rollback.
    ModuleAliasesSet set_module_aliases_;
    // The pickle extension codes that the run's registrations replaced: put back by the
    // rollback.
    PickleExtensions settled_pickle_extensions_;
    // The module's class that the class the run gave the module took the place of: put back by
    // the rollback.
    py::object replaced_module_class_;
    // The run's logging handlers put in the place of the program's: swapped back by the rollback.
    std::vector<RepeatedHandler> swapped_log_handlers_;
    // The timers that the run started and the program's that they silenced: the rollback
    // cancels the run's and gives the program's their functions back.
    TimersSettled settled_timers_;
    // The finalizers that the run made (run_finalizers.hpp), and what settling them with the
    // program's changed: the rollback puts the program's back and takes the run's out.
    py::list run_finalizers_;
    std::vector<SettledFinalizer> settled_finalizers_;
    // The module's stubs of `typing.overload` as they were before the run: put back by the
    // rollback.
    std::optional<OverloadsOfRun> overloads_;
    // The warning filters of the module's earlier run that the save's took the place of: put
    // back by the rollback.
    WarningFiltersOfSave warning_filters_;
};

const ActionKind& update_module_kind();

// While it lives, the files whose saved text is held back (by resolved path) for the updates of
// users made on this thread: their modules follow from the text they run now. An inner scope
// stands for the outer one until it ends.
class RunningTextScope {
public:
    explicit RunningTextScope(std::set<std::string> resolved_paths);
    ~RunningTextScope();
    RunningTextScope(const RunningTextScope&) = delete;
    RunningTextScope& operator=(const RunningTextScope&) = delete;

    // The file's own update has applied its saved text: its users' updates read the file again.
    void release(const std::string& resolved_path) { paths_.erase(resolved_path); }
    // The file's own update was undone: its change is held back again.
    void hold(const std::string& resolved_path) { paths_.insert(resolved_path); }

private:
    friend class UpdateModule;
    std::set<std::string> paths_;
    RunningTextScope* outer_;
};

}  // namespace tolcore::objects
