#include "tolcore/core/patcher.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tolcore/core/errors.hpp"
#include "tolcore/core/guards.hpp"
#include "tolcore/core/held_changes.hpp"
#include "tolcore/core/locator.hpp"
#include "tolcore/core/reload_burst.hpp"
#include "tolcore/core/running_lines.hpp"
#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/module/module.hpp"
#include "tolcore/objects/module/module_services.hpp"
#include "tolcore/objects/module/registry.hpp"
#include "tolcore/objects/module/update_module.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/files.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/paths.hpp"
#include "tolcore/pyutil/threads.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/log_record.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::core {

namespace {

using pyutil::name;

// The module update action of the module model, read at the time of use.
py::object update_module_class() {
    return pyutil::import_module((pyutil::package_name() + ".objects.module").c_str())
        .attr("UpdateModule");
}

py::list actions_of(py::handle self) {
    return self.attr(name<"actions">());
}

void init(py::handle self, py::object core) {
    self.attr(name<"core">()) = core;
    self.attr(name<"actions">()) = py::list();
    self.attr("pending_modules") = py::list();
    // The files whose saved text a rollback held back and no apply has applied since (by
    // resolved path): the updates of their modules as users run the text the modules run now.
    self.attr("held_files") = py::set();
    self.attr("path_locks") = py::dict();
    // No burst until the engine begins one: an apply then is used up when it returns.
    self.attr("burst_actions") = py::none();
    self.attr("burst_paths") = py::none();
    utils::log_info(py::str("Creating Patcher"));
}

void reset(py::handle self) {
    self.attr(name<"actions">()) = py::list();
}

std::string resolved(py::handle path) {
    return objects::resolved_path_of(path);
}

// Whether this apply updated `module` from its file: an update that ran the text the module
// runs now (as a user of a module updated before it, while its file is held) leaves the
// change of the file to come.
bool updated_from_file(py::handle module, py::handle actions) {
    py::list from_file;
    for (py::handle action : actions)
        if (!pyutil::truth(py::getattr(action, "from_running_text", py::bool_(false))))
            from_file.append(action);
    return pyutil::truth(module.attr("is_updated_in")(from_file));
}

// The updates of the file's modules; with `skip_updated`, not those of a module that this
// apply updated from its file already (as a user of a module updated before it).
void update_file(py::handle self, py::handle path, bool skip_updated = false) {
    py::list actions = actions_of(self);
    for (py::handle update : update_module_class().attr("create_for")(py::arg("path") = path)) {
        if (skip_updated && updated_from_file(update.attr("current_module"), actions)) continue;
        update.attr("execute")(actions);
    }
}

// The held files whose users' updates run the modules' running text in this apply: not the
// files that it applies itself (those of the burst, and `applied`).
std::set<std::string> running_text_files(py::handle self, const std::set<std::string>& applied) {
    std::set<std::string> files;
    py::object burst_paths = self.attr("burst_paths");
    for (py::handle held : self.attr("held_files")) {
        std::string file = py::cast<std::string>(held);
        if (applied.count(file)) continue;
        bool in_burst = false;
        if (!burst_paths.is_none())
            for (py::handle saved : burst_paths) in_burst = in_burst || resolved(saved) == file;
        if (!in_burst) files.insert(std::move(file));
    }
    return files;
}

bool in_exception_family(py::handle exception) {
    return PyErr_GivenExceptionMatches(exception.ptr(), PyExc_Exception) != 0;
}

// A failure that its raiser has shown or reported already, or that needs no report: a failure
// of the user's code, a change that cannot be applied, an internal error.
bool accounted_for(py::handle exception) {
    return is_user_error(exception) || is_engine_exception(exception) ||
           PyErr_GivenExceptionMatches(exception.ptr(), internal_error_class().ptr());
}

// The file of a queued module stays at its old code: shown with its path on the console, and
// recorded with the path anonymised.
void show_retry_failed(py::handle path) {
    py::str notice = settings::constant("RETRY_FAILED_NOTICE");
    utils::print_error(notice.format(py::arg("file") = pyutil::relative_to_working_folder(path)));
    py::dict context;
    context["file"] = utils::anonymize_path(path);
    utils::logger();
    utils::log_at_level(utils::Severity::msg, notice, context);
}

// Hands the failures that a held file's retry held to the hold of the reload around it (or
// shows them), but for one that `file` failed with when it was held last: a retry that fails
// alike is named by its notice alone.
void pass_on(py::handle self, py::handle texts, py::handle file = py::none()) {
    py::object last = py::none();
    // The engine's record of the failures it held; an engine that applies no burst has none.
    py::object burst = py::getattr(self.attr(name<"core">()), "burst", py::none());
    if (!file.is_none() && !burst.is_none()) {
        py::dict failures = py::cast<ReloadBurst&>(burst).failures;
        last = failures.attr("get")(pyutil::normal_path(file));
    }
    for (py::handle text : texts) {
        if (!last.is_none() && last.equal(text)) continue;
        if (!ReloadFailureHold::take(py::reinterpret_borrow<py::str>(text)))
            utils::print_error(text);
    }
}

bool in_burst(py::handle self) {
    return !self.attr("burst_paths").is_none();
}

// The saved file, the files of the queued modules and the held files whose change the saved
// text needs, each once, in the order in which a burst of them all would apply.
std::vector<CatchUpFile> catch_up_files(py::handle self, py::handle path) {
    CatchUpFile saved{py::reinterpret_borrow<py::object>(path), py::list(), true};
    for (py::handle update : update_module_class().attr("create_for")(py::arg("path") = path))
        saved.modules.append(update.attr("current_module"));
    std::vector<CatchUpFile> files{std::move(saved)};
    for (py::handle module : self.attr("pending_modules")) {
        py::str file(module.attr("path"));
        auto known = std::find_if(files.begin(), files.end(), [&](const CatchUpFile& f) {
            return py::str(f.path).equal(file);
        });
        if (known == files.end()) {
            files.push_back({module.attr("path"), py::list(), false});
            files.back().modules.append(module);
        } else if (!known->saved) {
            known->modules.append(module);
        }  // else the saved file's own module: its update is the saved file's
    }
    // A held file out of the queue (its retry failed at an earlier save) whose change the saved
    // text needs is tried with it: the saved file cannot run without that change.
    std::set<std::string> listed;
    for (const CatchUpFile& file : files) listed.insert(resolved(file.path));
    for (py::handle held : self.attr("held_files")) {
        if (listed.count(py::cast<std::string>(held))) continue;
        py::dict table =
            objects::modules_of_file(objects::module_services::module_registry(), held);
        CatchUpFile file{py::none(), py::list(), false, /*needed=*/true};
        for (auto item : table) {
            if (!needs_held_change(path, item.second)) continue;
            if (file.path.is_none()) file.path = item.second.attr("path");
            file.modules.append(item.second);
        }
        if (!file.path.is_none()) files.push_back(std::move(file));
    }
    return catch_up_order(std::move(files));
}

// Whether the queued file uses a top-level name that only the held change of one of `modules`
// brings.
bool needs_any_held_change(const CatchUpFile& file, py::handle modules) {
    for (py::handle module : modules)
        if (needs_held_change(file.path, module)) return true;
    return false;
}

// The modules of the held files that this catch-up does not try: those whose retry failed at an
// earlier save, whose change waits until they are saved again.
py::list held_out_modules(py::handle self, const std::vector<CatchUpFile>& order) {
    std::set<std::string> tried;
    for (const CatchUpFile& file : order) tried.insert(resolved(file.path));
    py::list modules;
    for (py::handle held : self.attr("held_files")) {
        if (tried.count(py::cast<std::string>(held))) continue;
        py::dict table =
            objects::modules_of_file(objects::module_services::module_registry(), held);
        for (auto item : table) modules.append(item.second);
    }
    return modules;
}

// Takes out of the catch-up the queued files (not the saved one, nor those tied to it) that use a
// name which only the change of one of `modules` brings, and those that need theirs in turn: they
// stay queued at their old code, with that change, and apply with it once it can be applied.
void keep_back_users(std::vector<CatchUpFile>& order, std::vector<bool>& tied, py::list modules,
                     py::list kept_back) {
    for (bool found = true; found;) {
        found = false;
        for (size_t i = 0; i < order.size(); ++i) {
            if (order[i].saved || tied[i] || !needs_any_held_change(order[i], modules)) continue;
            for (py::handle module : order[i].modules) {
                modules.append(module);
                kept_back.append(module);
            }
            order.erase(order.begin() + static_cast<std::ptrdiff_t>(i));
            tied.erase(tied.begin() + static_cast<std::ptrdiff_t>(i));
            found = true;
            break;
        }
    }
}

bool updated_in(const CatchUpFile& file, py::handle actions) {
    for (py::handle module : file.modules)
        if (!updated_from_file(module, actions)) return false;
    return true;
}

// Updates the saved file with the modules that an earlier rollback queued, in the order in
// which a burst of them all would apply them (a module after those it imports). When a queued
// file fails again, the updates of the queued files are undone, that file leaves the catch-up
// with a notice that it stays at its old code until it is saved again, and the catch-up runs
// again without it: the other queued files and the saved file apply on their own merits (the
// saved file again, when its update came after a queued file's and was undone with it). When
// the saved file is tied to the failing module (it belongs to the current burst, or the saved
// text uses a name that only the queued or held change brings), its failure fails the apply
// instead.
// A queued file that is not tied is held until its own update has applied: as a user of a file
// updated before it, it follows from the text it runs now. A queued file that uses a name which
// only the change of a file that stays held brings (one whose retry failed, now or at an earlier
// save) is not applied without it: it stays queued, at its old code.
void catch_up(py::handle self, py::handle path) {
    py::list pending = self.attr("pending_modules");
    std::vector<CatchUpFile> order = catch_up_files(self, path);
    py::list held_out = held_out_modules(self, order);
    pending.attr("clear")();
    py::list kept_back;
    py::list actions = actions_of(self);
    py::object burst_paths = self.attr("burst_paths");
    std::vector<bool> tied(order.size());
    std::set<std::string> applied{resolved(path)};
    for (size_t i = 0; i < order.size(); ++i) {
        const CatchUpFile& file = order[i];
        if (file.saved) continue;
        tied[i] = (!burst_paths.is_none() && burst_paths.contains(py::str(file.path))) ||
                  needs_held_change(path, file.modules[0]);
        if (tied[i]) applied.insert(resolved(file.path));
    }
    keep_back_users(order, tied, held_out, kept_back);
    objects::RunningTextScope running(running_text_files(self, applied));
    // Each round either ends the catch-up or takes one failing file out of it.
    for (bool again = true; again;) {
        again = false;
        py::ssize_t held_start = -1;
        size_t at = 0;
        try {
            for (; at < order.size(); ++at) {
                const CatchUpFile& file = order[at];
                if (file.saved) {
                    update_file(self, path, /*skip_updated=*/true);
                    continue;
                }
                if (updated_in(file, actions)) continue;
                if (held_start < 0) held_start = py::len(actions);
                if (tied[at]) {
                    update_file(self, file.path, /*skip_updated=*/true);
                    continue;
                }
                running.release(resolved(file.path));
                py::list shown;
                try {
                    ReloadFailureHold retry([&](py::str text) { shown.append(std::move(text)); });
                    update_file(self, file.path, /*skip_updated=*/true);
                } catch (...) {
                    running.hold(resolved(file.path));
                    apply_guard([&](py::handle exception) {
                        if (!in_exception_family(exception) && !is_user_error(exception))
                            return Outcome::pass;
                        if (!accounted_for(exception)) report_internal(exception);
                        return Outcome::drop;
                    });
                    // Its failure as it was shown when the file was held: the notice names it.
                    pass_on(self, shown, file.path);
                    py::slice tail(held_start, py::len(actions), 1);
                    py::list failed = actions[tail];
                    pyutil::require(
                        PySequence_DelSlice(actions.ptr(), held_start, py::len(actions)));
                    objects::rollback_all(failed);
                    show_retry_failed(file.path);
                    py::list failing = py::reinterpret_steal<py::list>(
                        pyutil::require(PySequence_List(file.modules.ptr())));
                    order.erase(order.begin() + static_cast<std::ptrdiff_t>(at));
                    tied.erase(tied.begin() + static_cast<std::ptrdiff_t>(at));
                    keep_back_users(order, tied, failing, kept_back);
                    again = true;
                    break;
                }
                pass_on(self, shown);
            }
        } catch (...) {
            // The apply fails: the files not reached stay queued, after those its rollback
            // queues; the saved file too, when its update was to come after the failing one's
            // (it imports that file): else its change would be lost.
            for (size_t i = at + 1; i < order.size(); ++i) pending.attr("extend")(order[i].modules);
            pending.attr("extend")(kept_back);
            throw;
        }
    }
    pending.attr("extend")(kept_back);
}

// The files that an apply brought up to date from their saved text are held no longer.
void release_applied(py::handle self, py::handle done) {
    py::set held = self.attr("held_files");
    if (py::len(held) == 0) return;
    py::object update_module = update_module_class();
    for (py::handle action : done)
        if (py::isinstance(action, update_module) &&
            !pyutil::truth(py::getattr(action, "from_running_text", py::bool_(false))))
            held.attr("discard")(py::str(resolved(action.attr("current_module").attr("path"))));
}

py::object apply_unlocked(py::handle self, py::handle path) {
    reset(self);
    // What runs during the apply (the saved texts, a held file's among them) shows its own
    // lines; the held files get their running text's back once it ends.
    forget_running_lines(self.attr("held_files"));
    if (in_burst(self)) self.attr("burst_paths").attr("add")(py::str(path));
    if (py::len(self.attr("pending_modules")) == 0) {
        objects::RunningTextScope running(running_text_files(self, {resolved(path)}));
        update_file(self, path);
    } else {
        catch_up(self, path);
    }
    py::list done = actions_of(self);
    release_applied(self, done);
    // Those still held (a retry that failed, a file that waits for its own save) show the
    // text their modules run.
    show_running_lines(self.attr("held_files"));
    if (in_burst(self)) self.attr("burst_actions").attr("extend")(done);
    // Used up: a later rollback has nothing of a good apply to undo, unless a later file of
    // the same burst fails.
    reset(self);
    return done;
}

py::object apply(py::handle self, py::object path) {
    py::dict locks = self.attr("path_locks");
    py::object lock = locks.attr("get")(path);
    if (lock.is_none()) {
        lock = pyutil::import_module("threading").attr("Lock")();
        locks[path] = lock;
    }
    pyutil::LockHold hold(lock);
    return apply_unlocked(self, path);
}

// The next applies are one burst: when one of them fails, a rollback undoes the applies of the
// burst that returned too.
void begin_burst(py::handle self) {
    self.attr("burst_actions") = py::list();
    self.attr("burst_paths") = py::set();
}

void rollback(py::handle self) {
    py::list actions = actions_of(self);
    if (in_burst(self)) {
        py::list burst = self.attr("burst_actions");
        actions = py::reinterpret_steal<py::list>(
            pyutil::require(PySequence_Concat(burst.ptr(), actions.ptr())));
        self.attr("burst_actions") = py::list();
    }
    py::set held = self.attr("held_files");
    // Nothing recorded since the last apply or rollback: nothing to undo, nothing to queue; the
    // held files show their running text's lines again, which the apply set aside.
    if (py::len(actions) == 0) {
        show_running_lines(held);
        return;
    }
    py::list pending = self.attr("pending_modules");
    py::object update_module = update_module_class();
    for (py::handle action : actions) {
        if (!py::isinstance(action, update_module)) continue;
        py::object module = action.attr("current_module");
        pending.append(module);
        held.add(py::str(resolved(module.attr("path"))));
    }
    reset(self);
    try {
        objects::rollback_all(actions);
    } catch (...) {
        pending.attr("reverse")();
        throw;
    }
    pending.attr("reverse")();
    // The program runs the held files' earlier text again: its readers of the line cache show
    // that text's lines, not the saved file's, until a save applies.
    show_running_lines(held);
}

void body(py::module_& m) {
    pyutil::ClassBuilder(m, "Patcher")
        .doc("Applies changed files as module updates, keeping their actions for a rollback.")
        .def("__init__", &init, py::arg("core"))
        .def("reset", &reset)
        .def(
            "update_file", [](py::handle self, py::handle path) { update_file(self, path); },
            py::arg("path"))
        .def("apply_unlocked", &apply_unlocked, py::arg("path"))
        .def("apply", &apply, py::arg("path"))
        .def("rollback", &rollback)
        .def("begin_burst", &begin_burst)
        .def("__repr__",
             [](py::handle self) {
                 return py::str("Patcher(actions={!r}, pending_modules={!r})")
                     .format(self.attr("actions"), self.attr("pending_modules"));
             })
        .build_into_module();
    m.attr("__all__") = py::list(py::make_tuple("Patcher"));
}

}  // namespace

void declare_patcher_module() {
    pyutil::declare_lazy_submodule("core.patcher", &body);
}

py::module_ patcher_module() {
    core_package();
    return pyutil::lazy_submodule("core.patcher");
}

py::object make_patcher(py::handle core) {
    return patcher_module().attr("Patcher")(core);
}

}  // namespace tolcore::core
