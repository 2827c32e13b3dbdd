// The reload of one changed file, and the routing of its failures (a table of conditions and
// outcomes, below). The files of one burst of saves are one unit: a change that cannot be
// applied restarts the program or rolls the whole burst back, a failure of the user's code
// rolls it back between the rollback hooks, a newer save of the file interrupting its new code
// rolls back and lets the newer save apply, an internal error reported already is dropped,
// anything else is reported and handled as a change that cannot be applied.
#include "tolcore/code_tools/cache_files.hpp"
#include "tolcore/core/awaited_imports.hpp"
#include "tolcore/core/engine_parts.hpp"
#include "tolcore/core/errors.hpp"
#include "tolcore/core/guards.hpp"
#include "tolcore/core/held_changes.hpp"
#include "tolcore/core/reload_burst.hpp"
#include "tolcore/core/reload_imports.hpp"
#include "tolcore/core/running_lines.hpp"
#include "tolcore/core/services.hpp"
#include "tolcore/objects/module/after_the_pass.hpp"
#include "tolcore/objects/module/module_services.hpp"
#include "tolcore/objects/module/registry.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/exclusive_span.hpp"
#include "tolcore/pyutil/files.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/paths.hpp"
#include "tolcore/pyutil/scope_exit.hpp"
#include "tolcore/pyutil/threads.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/logger.hpp"

#include <utility>

namespace tolcore::core::engine_parts {

namespace {

py::str quoted(py::handle text) {
    return py::str("\"") + py::str(text) + py::str("\"");
}

py::list public_views(py::handle actions) {
    py::list views;
    for (py::handle action : actions) views.append(action.attr("public_view")());
    return views;
}

void extend(py::handle list, py::handle items) {
    list.attr("extend")(items);
}

// The reload event goes to the web service from a thread of its own once the run is
// registered; a failure there is logged and ends only that thread.
void send_reload_event(py::handle self, py::dict event) {
    try {
        wait_for_run(self);
        py::object run = self.attr("run");
        if (!pyutil::truth(run)) {
            utils::log_info(py::str("No run registered: the reload event is not sent"));
            return;
        }
        run.attr("new_reload")(**event);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        py::dict fields;
        fields["error"] = py::type::of(e.value()).attr("__name__");
        utils::log_info(py::str("Could not send the reload event"), fields);
    }
}

void start_reload_event(py::handle self, py::handle path, py::handle module) {
    py::object anonymizer = utils::anonymizer_module().attr("anonymizer");
    py::dict event;
    event["actions"] = anonymizer.attr("anonymize_list")(self.attr("actions"));
    event["objects"] = anonymizer.attr("anonymize_mapping")(module.attr("flatten")());
    event["file"] = utils::anonymize_path(path);
    event["module"] = utils::anonymize_dotted(module.attr("fullname"));
    py::object engine = py::reinterpret_borrow<py::object>(self);
    // Started from the merge thread, a daemon, and a daemon itself; within an exclusive pass
    // when the pass ends (a start waits for the new thread to run).
    auto start = [engine, event] {
        engine.attr("reload_event_thread") = pyutil::start_thread(
            [engine, event] { send_reload_event(engine, event); }, "tolvane-reload-event",
            /*daemon=*/true);
    };
    if (!pyutil::ExclusivePass::defer(start)) start();
}

}  // namespace

bool is_readable_file(py::handle path) {
    // Asked inside the merge pass, which keeps the interpreter (a status query).
    return code_tools::cache_files::target_kind(path) == code_tools::cache_files::FileKind::regular;
}

void log_unreadable(py::handle anonymous) {
    utils::log_info(py::str("File ") + quoted(anonymous) +
                    py::str(" is no longer a file, skipping"));
}

namespace {

// One reload of one saved file, through its named steps.
struct Reload {
    py::handle engine;
    py::object path;
    py::str anonymous;
    py::list modules;                 // the modules loaded from the file, in the registry's order
    py::object actions = py::list();  // those whose public views the hooks receive
    py::object previous{};            // the engine's actions of the reload before
};

// Logs the save and finds the file's modules; false when there is nothing to reload.
bool begin(Reload& reload) {
    import_what_reloads_use();
    reload.previous = reload.engine.attr("actions");
    reload.engine.attr("actions") = py::list();
    reload.anonymous = utils::anonymize_path(reload.path);
    py::dict fields;
    fields["path"] = reload.anonymous;
    utils::log_info(py::str("File modified ") + quoted(reload.anonymous), fields);
    reload.modules = py::list(reload.engine.attr("module_registry")[reload.path].attr("values")());
    if (py::len(reload.modules) == 0) {
        // Anonymised like every record: records may leave the machine.
        utils::log_info(py::str("File ") + quoted(reload.anonymous) +
                        py::str(" not loaded, skipping"));
        return false;
    }
    if (!is_readable_file(reload.path)) {
        log_unreadable(reload.anonymous);
        return false;
    }
    return true;
}

void hooks_before(const Reload& reload) {
    py::object config = config_of(reload.engine);
    reload_hook_guard([&] { config.attr("before_reload")(reload.path); });
    reload.engine.attr("integrations").attr("on_before_reload")(reload.path);
}

// The frame-reload manager's preparation, else the patcher's apply of the file.
void apply(Reload& reload) {
    py::object frames = reload.engine.attr("frame_reload_manager");
    if (!frames.is_none()) {
        reload.actions = frames.attr("prepare_reload")(py::arg("module") = reload.modules[0]);
        extend(reload.engine.attr("actions"), reload.actions);
        if (py::len(reload.actions) > 0) return;
    }
    reload.actions = reload.engine.attr("patcher").attr("apply")(reload.path);
    extend(reload.engine.attr("actions"), reload.actions);
    if (!frames.is_none())
        extend(reload.engine.attr("actions"), frames.attr("update_frames")(reload.actions));
}

// The program's own readers of the interpreter's line cache (`warnings`, a debugger's listing,
// `linecache.getline`) show the lines of the saved text: the cache forgets the lines it kept of
// the file's earlier text (or the running text it was given while the file was held), before
// the apply (a warning that the new text's run issues shows its own line) and after it.
// Tracebacks and `inspect` check the file's time themselves; those readers do not.
void forget_saved_lines(const Reload& reload) {
    forget_cached_lines(reload.path, reload.modules);
}

void hooks_after(const Reload& reload) {
    py::object config = config_of(reload.engine);
    py::list views = public_views(reload.actions);
    reload_hook_guard([&] { config.attr("after_reload")(reload.path, views); });
    reload.engine.attr("integrations").attr("on_after_reload")(reload.path, reload.actions);
}

// What the reload did: printed when verbose, logged, sent to the web service, told to the
// test harness.
void report(const Reload& reload) {
    py::handle self = reload.engine;
    py::object module = reload.modules[0];
    if (pyutil::truth(self.attr("settings").attr("verbose"))) {
        // A module whose file was empty was left as it was: it is not listed.
        py::list texts;
        for (py::handle action : self.attr("actions"))
            if (!pyutil::truth(py::getattr(action, "left_unchanged", py::bool_(false))))
                texts.append(py::str(action));
        // Shown with the burst's outcome: a later file of the burst may undo this apply.
        if (py::len(texts) > 0)
            burst_of(self).listings.append(py::str("\n").attr("join")(texts) + py::str("\n"));
    }
    py::dict record;
    record["actions"] =
        utils::anonymizer_module().attr("anonymizer").attr("anonymize_list")(self.attr("actions"));
    record["file"] = reload.anonymous;
    record["module"] = utils::anonymize_dotted(module.attr("fullname"));
    utils::log_info(py::str("Hot reloaded file ") + quoted(reload.anonymous), record);
    // Without a web service there is nobody to send the event to: no thread is started.
    if (web_service_available()) start_reload_event(self, reload.path, module);
    test_harness_hook("on_reloaded");
}

}  // namespace

void reload_file(py::handle self, py::object path) {
    Reload reload{self, std::move(path), py::str(), py::list()};
    // The actions of the reload before hold its trees: they go once the program runs this
    // reload's new code, not before it.
    pyutil::ScopeExit released(
        [&] { objects::release_when_the_program_runs_on(std::move(reload.previous)); });
    if (!begin(reload)) return;
    hooks_before(reload);
    forget_saved_lines(reload);
    apply(reload);
    forget_saved_lines(reload);
    hooks_after(reload);
    report(reload);
}

namespace {

bool is_reload_failure(py::handle failure) {
    return PyErr_GivenExceptionMatches(failure.ptr(), reload_failure_class().ptr()) != 0;
}

bool is_internal_error(py::handle failure) {
    return PyErr_GivenExceptionMatches(failure.ptr(), internal_error_class().ptr()) != 0;
}

bool outside_exception_family(py::handle failure) {
    return !PyErr_GivenExceptionMatches(failure.ptr(), PyExc_Exception);
}

// The file whose update failed: that of the last module update that started (a module queued
// earlier, or one that imports the saved file, fails as itself), else the saved file.
py::object failing_file(py::handle self, py::handle path) {
    py::list actions = self.attr("patcher").attr("actions");
    py::object update_module =
        pyutil::import_module((pyutil::package_name() + ".objects.module").c_str())
            .attr("UpdateModule");
    for (size_t i = actions.size(); i-- > 0;)
        if (py::isinstance(actions[i], update_module))
            return py::reinterpret_borrow<py::object>(
                actions[i].attr("current_module").attr("path"));
    return py::reinterpret_borrow<py::object>(path);
}

py::object as_path(py::handle path) {
    return pyutil::import_module("pathlib").attr("Path")(path);
}

// Undoes the failed apply and the burst's applies, whose listings go with them. The plug-ins
// then learn what was undone: what they derived from the burst's earlier applies (the members an
// SQLAlchemy `Enum` type lists) follows the code the program is back at.
void undo_burst(py::handle self, py::handle path) {
    py::object patcher = self.attr("patcher");
    py::object kept = patcher.attr("burst_actions");
    py::list undone;
    if (!kept.is_none()) extend(undone, kept);
    extend(undone, patcher.attr("actions"));
    patcher.attr("rollback")();
    burst_of(self).listings = py::list();
    py::object integrations = py::getattr(self, "integrations", py::none());
    if (!integrations.is_none() && py::len(undone) > 0)
        integrations.attr("on_after_rollback")(path, undone);
}

// Undoes the failed apply and the burst's applies, and records why for the burst's notice.
void roll_back_burst(py::handle self, py::handle path, py::str reason, py::object info,
                     py::object subject) {
    py::object failing = failing_file(self, path);
    undo_burst(self, path);
    ReloadBurst& burst = burst_of(self);
    py::str key = pyutil::normal_path(failing);
    if (!burst.files.contains(key)) burst.files.append(key);
    burst.reasons[key] = reason;
    if (burst.info.is_none()) {
        burst.info = std::move(info);
        burst.subject = std::move(subject);
    }
    burst.to_show = true;
}

// A change that cannot be applied in place: the whole burst restarts the program or goes back
// to its old code. `subject` is the dotted name of what the change refused, or None.
void cannot_apply(py::handle self, py::handle path, py::object info, py::object subject) {
    if (restarts_on_desync(self)) {
        py::list paths;
        for (py::handle file : burst_of(self).files) paths.append(as_path(file));
        restart_after(self, paths, info, subject);
        return;
    }
    roll_back_burst(self, path, refused_text(info, subject), info, subject);
}

// The rows of the failure table: each a test of the failure and what follows it.
using Test = bool (*)(py::handle self, py::handle path, py::handle failure);
using Step = Outcome (*)(py::handle self, py::handle path, py::handle failure);
struct Route {
    Test when;
    Step then;
};

// A newer save of the file interrupted its new code: everything of the burst goes back, and
// the newer save, pending already, applies next.
Outcome superseded(py::handle self, py::handle path, py::handle) {
    undo_burst(self, path);
    py::str file = pyutil::relative_to_working_folder(path);
    py::dict fields;
    fields["path"] = utils::anonymize_path(path);
    utils::log_message(
        py::str(settings::constant("SUPERSEDED_NOTICE")).format(py::arg("file") = file), fields,
        /*print_error=*/true);
    return Outcome::drop;
}

Outcome refused(py::handle self, py::handle path, py::handle failure) {
    cannot_apply(self, path, failure.attr("info"), py::getattr(failure, "subject", py::none()));
    return Outcome::drop;
}

// Shown already by the scope that raised it; the rollback runs between the rollback hooks,
// which receive the views of everything it undoes.
Outcome user_code_failed(py::handle self, py::handle path, py::handle failure) {
    py::object config = config_of(self);
    py::object patcher = self.attr("patcher");
    py::object kept = patcher.attr("burst_actions");
    py::object actions = patcher.attr("actions");
    py::list undone = public_views(kept.is_none() ? actions : kept + actions);
    // The rollback hooks run while the failure is being handled: one that fails is shown as its
    // own error, without the engine's exception chained to it.
    auto hook = [&](const char* name) {
        reload_hook_guard(
            [&] { run_beside_engine_exception([&] { config.attr(name)(path, undone); }); });
    };
    hook("before_rollback");
    py::object error = failure.attr("exception");
    py::str reason = py::str("its new code raised {}").format(py::type::of(error).attr("__name__"));
    // Held back now: a module that its new text imports and that is missing or does not compile
    // brings it in once its file comes.
    note_failed_import(self, failing_file(self, path), error);
    roll_back_burst(self, path, reason, py::none(), py::none());
    hook("after_rollback");
    return Outcome::drop;
}

// Reported where it happened.
Outcome dropped(py::handle, py::handle, py::handle) {
    return Outcome::drop;
}

// Not the program's to see (an exception outside the Exception family that no guard turned
// into a failure of the user's code): nothing of it stays applied, and it goes on.
Outcome undone_and_passed(py::handle self, py::handle path, py::handle) {
    undo_burst(self, path);
    return Outcome::pass;
}

// The file went away while it was read (deleted, or replaced by a folder): the program keeps
// its old code, and the deletion itself is the watcher's to report.
Outcome file_gone(py::handle self, py::handle path, py::handle) {
    undo_burst(self, path);
    log_unreadable(utils::anonymize_path(path));
    return Outcome::drop;
}

Outcome unexpected(py::handle self, py::handle path, py::handle failure) {
    report_internal(failure,
                    restarts_on_desync(self) ? Aftermath::restarts : Aftermath::keeps_running);
    py::dict info;
    // Spelled so on purpose: this is the established reason text, which hooks and logs match.
    info["reason"] = "Unexepected error";
    cannot_apply(self, path, info, py::none());
    return Outcome::drop;
}

// Tested in order; the first row whose test holds decides.
const Route kRoutes[] = {
    {[](py::handle, py::handle, py::handle f) { return is_reload_superseded(f); }, &superseded},
    {[](py::handle, py::handle, py::handle f) { return is_reload_failure(f); }, &refused},
    {[](py::handle, py::handle, py::handle f) { return is_user_error(f); }, &user_code_failed},
    {[](py::handle, py::handle, py::handle f) { return is_internal_error(f); }, &dropped},
    {[](py::handle, py::handle, py::handle f) { return outside_exception_family(f); },
     &undone_and_passed},
    {[](py::handle, py::handle p, py::handle) { return !is_readable_file(p); }, &file_gone},
    {[](py::handle, py::handle, py::handle) { return true; }, &unexpected},
};

Outcome route(py::handle self, py::handle path, py::handle failure) {
    for (const Route& row : kRoutes)
        if (row.when(self, path, failure)) return row.then(self, path, failure);
    return Outcome::pass;
}

// Whether the call comes from the watcher's merge pass, which ends with on_merge_pass_end.
bool in_merge_pass(py::handle self) {
    // Before the watcher is made there is no merge pass: the filter's watcher, not made here.
    py::object filter = self.attr("path_filter");
    if (filter.is_none()) return false;
    py::object watcher = filter.attr("watcher");
    if (watcher.is_none()) return false;
    py::object merger = py::getattr(watcher, "merger", py::none());
    if (merger.is_none()) return false;
    py::object thread = merger.attr("thread");
    return thread.is(pyutil::import_module("threading").attr("current_thread")());
}

// A new burst: the applies of the one before stay as they are. Gives the patcher's record of
// the burst before, which holds its trees.
py::object begin_burst(py::handle self) {
    ReloadBurst& burst = burst_of(self);
    show_burst_outcome(self);
    burst.files = py::list();
    burst.saved = py::list();
    burst.reasons = py::dict();
    burst.shown = py::set();
    burst.info = py::none();
    burst.subject = py::none();
    py::object patcher = self.attr("patcher");
    py::object before = patcher.attr("burst_actions");
    patcher.attr("begin_burst")();
    return before;
}

// The files that this apply brought up to date are no longer refused (a file of the burst
// that failed because another had not applied yet).
void forget_applied(py::handle self) {
    ReloadBurst& burst = burst_of(self);
    if (py::len(burst.reasons) == 0) return;
    for (py::handle action : self.attr("patcher").attr("burst_actions")) {
        if (!py::hasattr(action, "current_module")) continue;
        py::str key = pyutil::normal_path(action.attr("current_module").attr("path"));
        if (burst.reasons.contains(key)) PyDict_DelItem(burst.reasons.ptr(), key.ptr());
        if (burst.held.contains(key)) PyDict_DelItem(burst.held.ptr(), key.ptr());
    }
    // Applied whole: a later failure of the burst undoes this apply, and is shown anew.
    if (py::len(burst.reasons) == 0) {
        burst.to_show = false;
        burst.shown = py::set();
    }
}

}  // namespace

void on_file_modified(py::handle self, py::object path) {
    ReloadBurst& burst = burst_of(self);
    // The burst before goes once the program runs this one's first file, as a reload's own
    // actions before (reload_file).
    py::object burst_before;
    pyutil::ScopeExit released(
        [&] { objects::release_when_the_program_runs_on(std::move(burst_before)); });
    if (!burst.joining) burst_before = begin_burst(self);
    burst.joining = false;
    py::str key(path);
    if (!burst.files.contains(key)) burst.files.append(key);
    if (!burst.saved.contains(key)) burst.saved.append(key);
    try {
        ReloadFailureHold held([&](py::str text) {
            burst.failures[pyutil::normal_path(failing_file(self, path))] = text;
            if (!burst.held.contains(key)) burst.held[key] = py::list();
            py::list(burst.held[key]).append(std::move(text));
        });
        reload_file(self, path);
        forget_applied(self);
    } catch (...) {
        apply_guard([&](py::handle failure) { return route(self, path, failure); });
    }
    if (!in_merge_pass(self)) show_burst_outcome(self);
}

namespace {

// A file of the burst whose text needs the change of another file of it that cannot be applied
// (it imports a name that only that change brings) failed because that file is not applied:
// its failure is not shown, and it is named as not applied without the others.
void drop_failures_that_follow(ReloadBurst& burst) {
    if (py::len(burst.reasons) < 2) return;
    py::object registry = objects::module_services::module_registry();
    py::list failed(burst.reasons.attr("keys")());
    for (py::handle file : failed) {
        for (py::handle other : failed) {
            if (other.equal(file) || !burst.reasons.contains(other)) continue;
            bool needs = false;
            for (auto item : objects::modules_of_file(registry, other))
                needs = needs || needs_held_change(file, item.second);
            if (!needs) continue;
            pyutil::require(PyDict_DelItem(burst.reasons.ptr(), file.ptr()));
            burst.held.attr("pop")(file, py::none());
            break;
        }
    }
}

}  // namespace

void on_merge_pass_end(py::handle self) {
    show_burst_outcome(self);
}

void show_burst_outcome(py::handle self) {
    ReloadBurst& burst = burst_of(self);
    for (py::handle text : std::exchange(burst.listings, py::list())) utils::print_notice(text);
    if (burst.to_show) drop_failures_that_follow(burst);
    // The failures held for the pass's end that no later reload of the pass mended, each once
    // in the burst: a module that fails as a user of several files of the pass failed with each
    // of them, and a held file of the burst fails again with a file saved in a later pass.
    py::dict held = std::exchange(burst.held, py::dict());
    for (py::handle file : burst.files) {
        if (!held.contains(file)) continue;
        for (py::handle text : py::list(held[file])) {
            if (burst.shown.contains(text)) continue;
            burst.shown.add(text);
            utils::print_error(text);
        }
    }
    if (!burst.to_show) return;
    burst.to_show = false;
    if (py::len(burst.files) <= 1) {
        // One file: the notice of a change that cannot be applied; a failure of the user's
        // code was shown where it happened.
        if (!burst.info.is_none()) show_rollback_notice(burst.info, burst.subject);
        return;
    }
    py::list lines;
    py::list anonymous;
    for (py::handle file : burst.files) {
        py::object reason = burst.reasons.attr("get")(file, "not applied without the others");
        lines.append(py::str("  {}: {}").format(pyutil::relative_to_working_folder(file), reason));
        anonymous.append(utils::anonymize_path(file));
    }
    py::dict info;
    info["reason"] = "Multiple files edited at once";
    if (!burst.info.is_none())
        for (auto item : py::reinterpret_borrow<py::dict>(burst.info))
            info[item.first] = item.second;
    info["paths"] = anonymous;
    // Files refused with the saved ones (a module that uses them) were not saved together.
    bool all_saved = true;
    for (py::handle file : burst.files) all_saved = all_saved && burst.saved.contains(file);
    const char* notice = all_saved ? "BURST_ROLLBACK_NOTICE" : "LINKED_ROLLBACK_NOTICE";
    py::str text = py::str(settings::constant(notice))
                       .format(py::arg("files") = py::str("\n").attr("join")(lines));
    if (burst.shown.contains(text)) return;
    burst.shown.add(text);
    utils::log_message(text, record_fields(info), /*print_error=*/true);
}

}  // namespace tolcore::core::engine_parts
