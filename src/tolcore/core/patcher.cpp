#include "tolcore/core/patcher.hpp"

#include <algorithm>
#include <vector>

#include "tolcore/core/errors.hpp"
#include "tolcore/core/guards.hpp"
#include "tolcore/core/held_changes.hpp"
#include "tolcore/core/locator.hpp"
#include "tolcore/objects/base/action.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/files.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/names.hpp"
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
    self.attr("path_locks") = py::dict();
    // No burst until the engine begins one: an apply then is used up when it returns.
    self.attr("burst_actions") = py::none();
    self.attr("burst_paths") = py::none();
    utils::log_info(py::str("Creating Patcher"));
}

void reset(py::handle self) {
    self.attr(name<"actions">()) = py::list();
}

// The updates of the file's modules; with `skip_updated`, not those of a module that this
// apply updated already (as a user of a module updated before it).
void update_file(py::handle self, py::handle path, bool skip_updated = false) {
    py::list actions = actions_of(self);
    for (py::handle update : update_module_class().attr("create_for")(py::arg("path") = path)) {
        if (skip_updated &&
            pyutil::truth(update.attr("current_module").attr("is_updated_in")(actions)))
            continue;
        update.attr("execute")(actions);
    }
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
    utils::log_at_level(utils::log_level_of(utils::Severity::msg), notice, context);
}

bool in_burst(py::handle self) {
    return !self.attr("burst_paths").is_none();
}

// The saved file and the files of the queued modules, each once, in the order in which a burst
// of them all would apply.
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
    return catch_up_order(std::move(files));
}

bool updated_in(const CatchUpFile& file, py::handle actions) {
    for (py::handle module : file.modules)
        if (!pyutil::truth(module.attr("is_updated_in")(actions))) return false;
    return true;
}

// Updates the saved file with the modules that an earlier rollback queued, in the order in
// which a burst of them all would apply them (a module after those it imports). When a queued
// file fails again, the updates of the queued files are undone, that file leaves the catch-up
// with a notice that it stays at its old code until it is saved again, and the catch-up runs
// again without it: the other queued files and the saved file apply on their own merits (the
// saved file again, when its update came after a queued file's and was undone with it). When
// the saved file is tied to the failing module (it belongs to the current burst, or the saved
// text uses a name that only the queued change brings), its failure fails the apply instead.
void catch_up(py::handle self, py::handle path) {
    py::list pending = self.attr("pending_modules");
    std::vector<CatchUpFile> order = catch_up_files(self, path);
    pending.attr("clear")();
    py::list actions = actions_of(self);
    py::object burst_paths = self.attr("burst_paths");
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
                if ((!burst_paths.is_none() && burst_paths.contains(py::str(file.path))) ||
                    needs_held_change(path, file.modules[0])) {
                    update_file(self, file.path, /*skip_updated=*/true);
                    continue;
                }
                try {
                    update_file(self, file.path, /*skip_updated=*/true);
                } catch (...) {
                    apply_guard([&](py::handle exception) {
                        if (!in_exception_family(exception) && !is_user_error(exception))
                            return Outcome::pass;
                        if (!accounted_for(exception)) report_internal(exception);
                        return Outcome::drop;
                    });
                    py::slice tail(held_start, py::len(actions), 1);
                    py::list failed = actions[tail];
                    pyutil::require(
                        PySequence_DelSlice(actions.ptr(), held_start, py::len(actions)));
                    objects::rollback_all(failed);
                    show_retry_failed(file.path);
                    order.erase(order.begin() + static_cast<std::ptrdiff_t>(at));
                    again = true;
                    break;
                }
            }
        } catch (...) {
            // The apply fails: the files not reached stay queued, after those its rollback
            // queues; the saved file too, when its update was to come after the failing one's
            // (it imports that file): else its change would be lost.
            for (size_t i = at + 1; i < order.size(); ++i) pending.attr("extend")(order[i].modules);
            throw;
        }
    }
}

py::object apply_unlocked(py::handle self, py::handle path) {
    reset(self);
    if (in_burst(self)) self.attr("burst_paths").attr("add")(py::str(path));
    if (py::len(self.attr("pending_modules")) == 0)
        update_file(self, path);
    else
        catch_up(self, path);
    py::list done = actions_of(self);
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
    // Nothing recorded since the last apply or rollback: nothing to undo, nothing to queue.
    if (py::len(actions) == 0) return;
    py::list pending = self.attr("pending_modules");
    py::object update_module = update_module_class();
    for (py::handle action : actions)
        if (py::isinstance(action, update_module)) pending.append(action.attr("current_module"));
    reset(self);
    try {
        objects::rollback_all(actions);
    } catch (...) {
        pending.attr("reverse")();
        throw;
    }
    pending.attr("reverse")();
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
