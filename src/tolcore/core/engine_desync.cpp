// Desynchronisation: the running program can no longer follow its sources (a change that
// cannot be applied, a deleted or moved file; with full reloads, two files saved together). With
// full_reload_on_desync the program restarts (exit code 3 for the supervisor); otherwise what
// the failed apply changed is undone, and the notice says whether anything was.
#include "tolcore/core/engine_parts.hpp"
#include "tolcore/core/errors.hpp"
#include "tolcore/core/guards.hpp"
#include "tolcore/core/reload_burst.hpp"
#include "tolcore/core/services.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/logger.hpp"
#include "tolcore/utils/process_exit.hpp"

namespace tolcore::core::engine_parts {

namespace {

py::dict reason(const char* text) {
    py::dict info;
    info["reason"] = text;
    return info;
}

py::list paths_of(std::initializer_list<py::handle> paths) {
    py::list out;
    for (py::handle path : paths) out.append(path);
    return out;
}

py::dict path_field(py::handle path) {
    py::dict fields;
    fields["path"] = utils::anonymize_path(path);
    return fields;
}

}  // namespace

// The reason dictionary as named fields of a record: every name in it anonymised (the
// function kind gives its dotted name in the clear).
py::dict record_fields(py::handle info) {
    py::dict fields;
    for (auto item : py::reinterpret_borrow<py::dict>(info)) {
        if (py::str(item.first).equal(py::str("function")) && py::isinstance<py::str>(item.second))
            fields[item.first] = utils::anonymize_dotted(item.second);
        else
            fields[item.first] = item.second;
    }
    return fields;
}

void show_rollback_notice(py::handle info) {
    utils::log_message(settings::constant("DESYNC_ROLLBACK_NOTICE"), record_fields(info),
                       /*print_error=*/true);
}

bool restarts_on_desync(py::handle self) {
    return pyutil::truth(self.attr("settings").attr("full_reload_on_desync"));
}

void on_desync(py::handle self, py::object paths, py::object info) {
    if (restarts_on_desync(self)) {
        full_reload(self, paths, info);
        return;
    }
    py::object patcher = self.attr("patcher");
    // Only a failed apply leaves actions to undo: a good one has used its actions up.
    const bool undone = py::len(patcher.attr("actions")) > 0;
    if (undone) {
        patcher.attr("rollback")();
        show_rollback_notice(info);
        return;
    }
    py::object notice = settings::constant("DESYNC_NOTICE")
                            .attr("format")(py::arg("reason") = info.attr("get")("reason"));
    utils::log_message(notice, record_fields(info), /*print_error=*/true);
}

void full_reload(py::handle self, py::object paths, py::object info) {
    user_hook_guard([&] { config_of(self).attr("before_full_reload")(paths); }, false);
    utils::log_message(settings::constant("FULL_RELOAD_NOTICE"), record_fields(info), true);
    test_harness_hook("on_full_reload");
    utils::exit_process(py::int_(3));
}

void on_file_created(py::handle, py::object path) {
    utils::log_info(py::str("File created"), path_field(path));
}

void on_file_deleted(py::handle self, py::object path) {
    utils::log_info(py::str("File delete"), path_field(path));
    on_desync(self, paths_of({path}), reason("File Deleted"));
}

void on_file_moved(py::handle self, py::object source, py::object destination) {
    utils::log_info(py::str("File Moved"));
    on_desync(self, paths_of({source, destination}), reason("File Moved"));
}

// The later file joins the burst of the earlier one, which is applied whole or not at all;
// with full reloads on desynchronisation the program restarts.
void on_multiple_files_modified(py::handle self, py::object paths) {
    utils::log_info(py::str("Multiple files edited at once"));
    if (!restarts_on_desync(self)) {
        burst_of(self).joining = true;
        return;
    }
    py::dict info = reason("Multiple files edited at once");
    py::list anonymous;
    for (py::handle path : paths) anonymous.append(utils::anonymize_path(path));
    info["paths"] = anonymous;
    full_reload(self, paths, info);
}

void on_other_modified(py::handle self, py::object path) {
    try {
        forward_other_modified(self, path);
    } catch (py::error_already_set& e) {
        // Reported by the guard that raised it.
        if (!e.matches(internal_error_class())) throw;
    }
}

void forward_other_modified(py::handle self, py::object path) {
    self.attr("integrations").attr("on_other_modified")(path);
}

}  // namespace tolcore::core::engine_parts
