// The reload of one changed file, and the routing of its failures: a change that cannot be
// applied desynchronises, a failure of the user's code rolls back between the rollback hooks,
// an internal error reported already is dropped, anything else is reported and desynchronises.
#include "tolcore/core/engine_parts.hpp"
#include "tolcore/core/errors.hpp"
#include "tolcore/core/guards.hpp"
#include "tolcore/core/services.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/threads.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/logger.hpp"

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
    // Started from the merge thread, a daemon, and a daemon itself.
    self.attr("reload_event_thread") = pyutil::start_thread(
        [engine, event] { send_reload_event(engine, event); }, "", /*daemon=*/true);
}

}  // namespace

bool is_readable_file(py::handle path) {
    return pyutil::truth(path.attr("is_file")());
}

void log_unreadable(py::handle anonymous) {
    utils::log_info(py::str("File ") + quoted(anonymous) +
                    py::str(" is no longer a file, skipping"));
}

void reload_file(py::handle self, py::object path) {
    self.attr("actions") = py::list();
    py::str anonymous = utils::anonymize_path(path);
    py::dict fields;
    fields["path"] = anonymous;
    utils::log_info(py::str("File modified ") + quoted(anonymous), fields);

    py::list modules(self.attr("module_registry")[path].attr("values")());
    if (py::len(modules) == 0) {
        // Anonymised like every record: records may leave the machine.
        utils::log_info(py::str("File ") + quoted(anonymous) + py::str(" not loaded, skipping"));
        return;
    }
    if (!is_readable_file(path)) {
        log_unreadable(anonymous);
        return;
    }
    py::object config = config_of(self);
    py::object integrations = self.attr("integrations");
    user_hook_guard([&] { config.attr("before_reload")(path); }, /*critical=*/false);
    integrations.attr("on_before_reload")(path);

    py::object frames = self.attr("frame_reload_manager");
    py::object actions = py::list();
    if (!frames.is_none()) {
        actions = frames.attr("prepare_reload")(py::arg("module") = modules[0]);
        extend(self.attr("actions"), actions);
    }
    if (py::len(actions) == 0) {
        actions = self.attr("patcher").attr("apply")(path);
        extend(self.attr("actions"), actions);
        if (!frames.is_none()) extend(self.attr("actions"), frames.attr("update_frames")(actions));
    }

    py::list views = public_views(actions);
    user_hook_guard([&] { config.attr("after_reload")(path, views); }, /*critical=*/false);
    integrations.attr("on_after_reload")(path, actions);

    py::object module = modules[0];
    if (pyutil::truth(self.attr("settings").attr("verbose"))) {
        py::list texts;
        for (py::handle action : self.attr("actions")) texts.append(py::str(action));
        utils::print_notice(py::str("\n").attr("join")(texts) + py::str("\n"));
    }
    py::dict record;
    record["actions"] =
        utils::anonymizer_module().attr("anonymizer").attr("anonymize_list")(self.attr("actions"));
    record["file"] = anonymous;
    record["module"] = utils::anonymize_dotted(module.attr("fullname"));
    utils::log_info(py::str("Hot reloaded file ") + quoted(anonymous), record);
    // Without a web service there is nobody to send the event to: no thread is started.
    if (web_service_available()) start_reload_event(self, path, module);
    test_harness_hook("on_reloaded");
}

void on_file_modified(py::handle self, py::object path) {
    try {
        reload_file(self, path);
        return;
    } catch (...) {
        apply_guard([&](py::handle failure) {
            if (PyErr_GivenExceptionMatches(failure.ptr(), reload_failure_class().ptr())) {
                on_refused_change(self, path, failure);
                return Outcome::drop;
            }
            if (is_user_error(failure)) {
                // Shown already by the scope that raised it.
                py::object config = config_of(self);
                py::object patcher = self.attr("patcher");
                py::list views = public_views(patcher.attr("actions"));
                user_hook_guard([&] { config.attr("before_rollback")(path, views); }, false);
                patcher.attr("rollback")();
                user_hook_guard([&] { config.attr("after_rollback")(path, views); }, false);
                return Outcome::drop;
            }
            // Reported where it happened.
            if (PyErr_GivenExceptionMatches(failure.ptr(), internal_error_class().ptr()))
                return Outcome::drop;
            if (!PyErr_GivenExceptionMatches(failure.ptr(), PyExc_Exception)) return Outcome::pass;
            // The file went away while it was read (deleted, or replaced by a folder): the
            // program keeps its old code, and the deletion itself is the watcher's to report.
            if (!is_readable_file(path)) {
                py::object patcher = self.attr("patcher");
                if (py::len(patcher.attr("actions")) > 0) patcher.attr("rollback")();
                log_unreadable(utils::anonymize_path(path));
                return Outcome::drop;
            }
            report_internal(
                failure, restarts_on_desync(self) ? Aftermath::restarts : Aftermath::keeps_running);
            py::dict info;
            // Spelled so on purpose: this is the established reason text, which hooks and
            // logs match.
            info["reason"] = "Unexepected error";
            on_desync(self, py::list(py::make_tuple(path)), info);
            return Outcome::drop;
        });
    }
}

}  // namespace tolcore::core::engine_parts
