#include "tolcore/objects/module/update_module.hpp"

#include "tolcore/objects/module/sandbox_context.hpp"

#include <utility>

#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/implicit_attributes.hpp"
#include "tolcore/objects/classes/abc_caches.hpp"
#include "tolcore/objects/module/after_the_pass.hpp"
#include "tolcore/objects/module/module.hpp"
#include "tolcore/objects/module/module_services.hpp"
#include "tolcore/objects/module/registry.hpp"
#include "tolcore/objects/module/sandbox.hpp"
#include "tolcore/objects/module/sandbox_context.hpp"
#include "tolcore/objects/module/sandbox_exit_handlers.hpp"
#include "tolcore/objects/module/sandbox_module_entry.hpp"
#include "tolcore/objects/module/sandbox_overloads.hpp"
#include "tolcore/objects/module/sandbox_process_hooks.hpp"
#include "tolcore/objects/module/sandbox_references.hpp"
#include "tolcore/objects/module/sandbox_transactions.hpp"
#include "tolcore/objects/module/sandbox_warning_filters.hpp"
#include "tolcore/objects/values/binding_scans.hpp"
#include "tolcore/objects/values/kept_values.hpp"
#include "tolcore/pyutil/collector_pause.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/exclusive_span.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/scope_exit.hpp"
#include "tolcore/source_index/module_symbol.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::objects {

namespace {

thread_local RunningTextScope* current_scope = nullptr;

// The text the live module runs, as a read of its file: with the stamp and bytes of its live
// table, so that a stored table of that very text serves, and one of the file's newer text not.
source_index::ModuleNode::Read running_text_of(Module& module) {
    py::object table = module.require_symbol();
    const auto& stamp = table.cast<const source_index::ModuleSymbol&>();
    py::str text = table.attr("span").attr("full_source");
    source_index::ModuleNode::Read read;
    read.data = text.attr("encode")("utf-8");
    read.text = text;
    read.mtime = stamp.mtime;
    read.mtime_ns = stamp.mtime_ns;
    read.size = stamp.size;
    return read;
}

// A run that failed, or whose changes were refused, before any of its actions applied: what
// its decorators and calls stored in the program's registries (`@register` filling another
// module's dictionary) is its own definitions, which the rollback would leave there. They get
// the live definitions back, the code the program goes on running. The failure being reported
// is the user's; one of this sweep must not hide it.
void point_registries_at_live(const Module& live, const Module& sandbox) {
    try {
        take_out_run_finalizers(point_sandbox_references_at_live(live, sandbox, /*applied=*/false));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

}  // namespace

RunningTextScope::RunningTextScope(std::set<std::string> resolved_paths)
    : paths_(std::move(resolved_paths)), outer_(current_scope) {
    current_scope = this;
}

RunningTextScope::~RunningTextScope() {
    current_scope = outer_;
}

UpdateModule::UpdateModule(const ActionKind& kind, NodePtr obj, py::dict modules,
                           std::string fullname)
    : Action(kind, std::move(obj)),
      path_modules(std::move(modules)),
      module_fullname(std::move(fullname)) {}

std::shared_ptr<Module> UpdateModule::current_module() const {
    return py::cast<std::shared_ptr<Module>>(path_modules[py::str(module_fullname)]);
}

void UpdateModule::execute(py::list actions) {
    // The trees the update builds and drops are the engine's: no collection walks the
    // program's heap for them (the program's code that the update runs collects as usual).
    pyutil::CollectorPause pause;
    record(actions);
    std::shared_ptr<Module> module = current_module();
    // A module body that is still running (a top-level loop) has never had its source node
    // processed: its imports would have no symbols, and compare as deleted names.
    if (module->module_node && !pyutil::truth(module->module_node.attr("is_fully_processed")()))
        module->module_node.attr("process")();
    // The live module's mirror of the save before goes once the program runs on: freeing its
    // nodes, thousands in a module of many classes, is no part of what the save waits for. It is
    // handed over at the update's end, when the pass holds the program's threads off (its span
    // has begun) and keeps it for its end; a pass that has not begun one frees it then.
    auto mirror_before = std::make_shared<Children>(std::exchange(module->children, Children()));
    pyutil::ScopeExit free_mirror_before([&] {
        when_the_program_runs_on([mirror = std::move(mirror_before)]() mutable { mirror.reset(); });
    });
    module->process();
    old_symbol = module->require_symbol();
    auto sandbox =
        make_sandbox(module->key, module->path, module->fullname(),
                     from_running_text ? std::optional(running_text_of(*module)) : std::nullopt);
    // Once the update has applied, the actions that it recorded keep the nodes they were built
    // with (and through them the sandbox's root), for views and a rollback of the burst: the
    // rest of the run's tree and its module object go now, not with the last of those actions.
    bool applied = false;
    pyutil::ScopeExit let_go([&] {
        if (applied) sandbox->let_go_of_run();
    });
    // Written however the update ends, as the model wrote it itself before; the table of the
    // running text is not the file's, and the stored one stays.
    pyutil::ScopeExit written([&] {
        auto write = sandbox->take_table_write();
        if (!from_running_text) when_the_program_runs_on(std::move(write));
    });
    if (sandbox->empty()) {
        // An editor that truncates before it writes must not take the module's names away.
        py::dict fields;
        fields["path"] = utils::anonymize_path(module->path);
        utils::log_info(py::str("Empty source file, module left unchanged"), fields);
        left_unchanged = true;
        return;
    }
    // However the update ends: a transaction of the run's own connection would lock the
    // program's database (sandbox_transactions.hpp).
    pyutil::ScopeExit ended([&] { end_run_transactions(sandbox->py_obj); });
    foreign_entries_.read(*module);
    foreign_dispatchers_.read(*module);
    run_plugins_.read(*module);
    Actions found;
    // The stubs of `typing.overload` that the run registers take the place of the earlier runs'
    // (sandbox_overloads.hpp).
    overloads_.emplace(module->py_obj.attr(pyutil::name<"__name__">()));
    // The warning filters that the run adds take the place of the module's earlier ones once
    // the save applies (sandbox_warning_filters.hpp).
    sandbox->set_aside_warning_filters(module->warning_filters);
    // The settings of the process that the run makes again stay the program's, unless a
    // statement that the save added or changed sets them (sandbox_process_settings.hpp).
    process_settings_ =
        ProcessSettings(old_symbol.attr("span").attr("full_source"), sandbox->source);
    sandbox->keep_process_settings(&process_settings_);
    try {
        sandbox->load();
        overloads_->settle(!sandbox->cut().line && !sandbox->cut().main_tests);
        ReloadPass pass(actions);  // what the modules updated before this one rebound
        BindingScans scans;        // the other modules, scanned once for all its names
        found = module->compare(sandbox->handle());
    } catch (...) {
        process_settings_.put_back();
        overloads_->restore();
        // Before the sweep makes the run's plugins stand for the program's.
        run_plugins_.restore();
        point_registries_at_live(*module, *sandbox);
        take_out_warning_filters(sandbox->warning_filters);
        throw;
    }
    sort_by_priority(found);
    try {
        apply(found, actions, *module, *sandbox);
    } catch (...) {
        take_out_warning_filters(sandbox->warning_filters);
        throw;
    }
    warning_filters_.adopt(module->warning_filters, sandbox->warning_filters,
                           sandbox->runs_whole_text());
    module->set_symbol(sandbox->symbol());
    committed_ = pyutil::truth(module->source_index.attr("commit")(module->path));
    applied = true;
}

void UpdateModule::apply(const Actions& found, py::list actions, const Module& module,
                         const SandboxModule& sandbox) {
    // The module's own actions first, all prepared, then executed in one span: a thread of the
    // program sees all of them or none. The updates of the modules that use this one follow,
    // each with its own preparation and span.
    Actions own, dependents;
    for (const ActionPtr& action : found)
        (std::dynamic_pointer_cast<UpdateModule>(action) ? dependents : own).push_back(action);
    py::set replaced;
    {
        BindingScans scans;  // the other modules, scanned once for all its functions
        for (const ActionPtr& action : own) {
            action->prepare();
            if (py::object code = action->replaced_code()) replaced.add(code);
        }
    }
    pyutil::wait_until_outside(replaced);
    changed_subclass_answers_ = changes_subclass_answers(own, module.py_obj);
    inherited_abstract_methods_.note(own);
    {
        pyutil::ExclusiveSpan span;
        for (const ActionPtr& action : own) {
            action->execute(actions);
            action->finish();
        }
        pass_on_abstract_methods(own);
        inherited_abstract_methods_.find_anew();
        foreign_entries_.keep(module, sandbox, own);
        foreign_dispatchers_.drop_left_over(module, sandbox);
        run_plugins_.settle(module, sandbox);
        run_finalizers_ = point_sandbox_references_at_live(module, sandbox, /*applied=*/true);
        settled_finalizers_ =
            settle_run_finalizers(module.py_obj.attr("__dict__"), run_finalizers_);
        if (changed_subclass_answers_) clear_abc_caches();
    }
    // A handler that the save adds, once the module binds it: the run's was taken back as its
    // run ended (sandbox_exit_handlers.hpp).
    changed_exit_handlers_ =
        register_added_exit_handlers(module.py_obj.attr("__dict__"), sandbox.exit_handlers());
    // The module class that the run gave the module, as the live module binds it now
    // (sandbox_module_entry.hpp).
    replaced_module_class_ = give_module_class_of_run(module.py_obj, sandbox.module_class_of_run());
    // An audit, fork or codec hook that the save adds, once the module binds it: the run's was
    // not added (sandbox_process_hooks.hpp).
    added_process_hooks_ =
        add_asked_process_hooks(module.py_obj.attr("__dict__"), sandbox.process_hooks_asked());
    // A logging handler that the run added again and that the module binds now, in the place
    // of the program's (sandbox_log_handlers.hpp).
    swapped_log_handlers_ =
        put_rebound_handlers_in_place(module.py_obj.attr("__dict__"), sandbox.repeated_handlers());
    // Of a program's timer and the run's that a save made again under its name, the one the live
    // module does not bind does not go off; a rollback cancels the run's (sandbox_timers.hpp).
    settled_timers_ = settle_run_timers(module.py_obj.attr("__dict__"), sandbox.timers_of_run());
    // A process pool that the run made again, which the live module does not bind, ends
    // (sandbox_pools.hpp).
    end_repeated_pools(module.py_obj.attr("__dict__"), sandbox.pools_repeated());
    // A handler that a statement the save added or changed sets, as the live module binds it;
    // the run's call set none (sandbox_signals.hpp). The texts are read only when the run set one.
    if (!sandbox.signals_asked().empty())
        set_signal_handlers_ =
            set_asked_handlers(sandbox.signals_asked(), module.py_obj.attr("__dict__"),
                               old_symbol.attr("span").attr("full_source"), sandbox.source);
    // A trace or profile function that such a statement sets, as the live module binds it, on
    // the main thread; the run's call set none (sandbox_tracers.hpp).
    if (!sandbox.tracers_asked().empty())
        set_tracers_ =
            set_asked_tracers(sandbox.tracers_asked(), module.py_obj.attr("__dict__"),
                              old_symbol.attr("span").attr("full_source"), sandbox.source);
    // A hook of the line editor that such a statement sets, as the live module binds it; the
    // run's call set none (sandbox_readline_hooks.hpp).
    if (!sandbox.readline_hooks_asked().empty())
        set_readline_hooks_ =
            set_asked_readline_hooks(sandbox.readline_hooks_asked(), module.py_obj.attr("__dict__"),
                                     old_symbol.attr("span").attr("full_source"), sandbox.source);
    // A built-in name that such a statement writes, as the live module binds its value; the
    // run's writes were put back as it ended (sandbox_builtins.hpp).
    if (!sandbox.builtins_written().empty())
        set_builtins_ =
            set_written_builtins(sandbox.builtins_written(), module.py_obj.attr("__dict__"),
                                 old_symbol.attr("span").attr("full_source"), sandbox.source);
    // An entry of sys.modules under another name that the run replaced, with the object that the
    // live module binds where it binds the run's (sandbox_module_aliases.hpp).
    set_module_aliases_ =
        point_aliases_at_live(sandbox.module_aliases(), module.py_obj.attr("__dict__"));
    // A context variable that the run made and set, which the live module binds now, holds in
    // the main thread's context the value that the run set (sandbox_context.hpp). A rollback
    // binds the variable it replaced again, whose values are as they were.
    give_main_thread_values(sandbox.context_values(), module.py_obj.attr("__dict__"));
    // The pickle extension codes that the saved text registers for the module's names
    // (sandbox_pickle_extensions.hpp).
    settled_pickle_extensions_ = settle_pickle_extensions(sandbox.pickle_extensions());
    for (const ActionPtr& action : dependents) {
        auto update = std::static_pointer_cast<UpdateModule>(action);
        if (update->current_module()->is_updated_in(actions)) continue;
        update->execute(actions);
        update->finish();
    }
}

void UpdateModule::rollback() {
    foreign_entries_.restore();
    foreign_dispatchers_.restore();
    run_plugins_.restore();
    put_exit_handlers_back(changed_exit_handlers_);
    remove_added_process_hooks(added_process_hooks_);
    put_program_handlers_back(std::exchange(swapped_log_handlers_, {}));
    put_program_timers_back(std::exchange(settled_timers_, TimersSettled()));
    put_program_finalizers_back(std::exchange(settled_finalizers_, {}));
    take_out_run_finalizers(std::exchange(run_finalizers_, py::list()));
    if (std::shared_ptr<Module> live = current_module())
        put_module_class_back(live->py_obj, std::exchange(replaced_module_class_, py::object()));
    restore_handlers(set_signal_handlers_);
    restore_tracers(set_tracers_);
    process_settings_.put_back();
    restore_readline_hooks(set_readline_hooks_);
    put_builtins_back(set_builtins_);
    put_module_aliases_back(set_module_aliases_);
    put_pickle_extensions_back(settled_pickle_extensions_);
    if (overloads_) std::exchange(overloads_, std::nullopt)->restore();
    if (!old_symbol) return;  // the update failed before it kept anything
    std::shared_ptr<Module> module = current_module();
    warning_filters_.undo(module->warning_filters);
    module->set_symbol(old_symbol);
    if (committed_)
        module->source_index.attr("register")(old_symbol);
    else
        module->source_index.attr("discard")(module->path);
    committed_ = false;
    // Runs after the module's own actions were undone (they were recorded after this update).
    inherited_abstract_methods_.restore();
    if (changed_subclass_answers_) clear_abc_caches();
    changed_subclass_answers_ = false;
}

std::string UpdateModule::describe() const {
    return "Update Module: " + current_module()->fullname();
}

std::string UpdateModule::describe_pretty() const {
    return "Update Module: " +
           utils::anonymize_dotted(py::str(current_module()->fullname())).cast<std::string>();
}

Actions UpdateModule::create_for(py::handle path) {
    py::dict table = modules_of_file(module_services::module_registry(), path);
    Actions updates;
    for (auto item : table) {
        auto update =
            std::make_shared<UpdateModule>(update_module_kind(), py::cast<NodePtr>(item.second),
                                           table, py::str(item.first).cast<std::string>());
        update->post_init();
        updates.push_back(std::move(update));
    }
    return updates;
}

Actions UpdateModule::create_for_users(py::handle path) {
    Actions updates = create_for(path);
    // A user whose file is held back, or gone (a checkout deleted it, or removed it to write
    // it anew), follows the modules it imports from with the text it runs.
    const bool held = current_scope && current_scope->paths_.count(resolved_path_of(path));
    if (held || !pyutil::truth(pyutil::import_module("os").attr("path").attr("isfile")(path)))
        for (const ActionPtr& update : updates)
            std::static_pointer_cast<UpdateModule>(update)->from_running_text = true;
    return updates;
}

const ActionKind& update_module_kind() {
    static ActionKind& k = []() -> ActionKind& {
        ActionKind& kind = derive_action(
            action_kind(), {.name = "UpdateModule", .priority = 50, .public_class = "Update"});
        kind.make = nullptr;  // made by create_for, with the registry's table
        return kind;
    }();
    return k;
}

}  // namespace tolcore::objects
