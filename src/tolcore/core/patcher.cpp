#include "tolcore/core/patcher.hpp"

#include "tolcore/core/errors.hpp"
#include "tolcore/core/guards.hpp"
#include "tolcore/core/locator.hpp"
#include "tolcore/objects/base/action.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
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

void update_file(py::handle self, py::handle path) {
    py::list actions = actions_of(self);
    for (py::handle update : update_module_class().attr("create_for")(py::arg("path") = path))
        update.attr("execute")(actions);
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
    utils::print_error(notice.format(py::arg("file") = py::str(path)));
    py::dict context;
    context["file"] = utils::anonymize_path(path);
    utils::logger();
    utils::log_at_level(utils::log_level_of(utils::Severity::msg), notice, context);
}

bool in_burst(py::handle self) {
    return !self.attr("burst_paths").is_none();
}

// Updates the modules that an earlier rollback queued, after the saved file. They were rolled
// back together and catch up together: when one fails again, every update of this retry is
// undone and the queue is emptied, with a notice that the file stays at its old code until it
// is saved again; the saved file still applies. When the saved file is tied to them (`tied`: it
// was rolled back with them, or it belongs to the burst they belong to), their failure fails
// the apply instead: the saved file does not apply without them.
void retry_pending(py::handle self, bool tied) {
    py::list pending = self.attr("pending_modules");
    py::list actions = actions_of(self);
    const py::ssize_t start = py::len(actions);
    py::object burst_paths = self.attr("burst_paths");
    while (py::len(pending) > 0) {
        py::object module = pending.attr("pop")(0);
        if (pyutil::truth(module.attr("is_updated_in")(actions))) continue;
        py::object path = module.attr("path");
        if (tied || (!burst_paths.is_none() && burst_paths.contains(py::str(path)))) {
            update_file(self, path);
            continue;
        }
        try {
            update_file(self, path);
        } catch (...) {
            apply_guard([&](py::handle exception) {
                if (!in_exception_family(exception) && !is_user_error(exception))
                    return Outcome::pass;
                if (!accounted_for(exception)) report_internal(exception);
                return Outcome::drop;
            });
            py::slice tail(start, py::len(actions), 1);
            py::list failed = actions[tail];
            pyutil::require(PySequence_DelSlice(actions.ptr(), start, py::len(actions)));
            pending.attr("clear")();
            objects::rollback_all(failed);
            show_retry_failed(path);
            return;
        }
    }
}

// Whether a module of the file `path` waits in the queue.
bool queued(py::handle self, py::handle path) {
    py::str text(path);
    for (py::handle module : self.attr("pending_modules"))
        if (py::str(module.attr("path")).equal(text)) return true;
    return false;
}

py::object apply_unlocked(py::handle self, py::handle path) {
    reset(self);
    if (in_burst(self)) self.attr("burst_paths").attr("add")(py::str(path));
    const bool tied = queued(self, path);
    update_file(self, path);
    retry_pending(self, tied);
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
        .def("update_file", &update_file, py::arg("path"))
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
