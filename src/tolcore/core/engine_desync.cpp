// Desynchronisation: the running program can no longer follow its sources (a change that
// cannot be applied, a deleted or moved file; with full reloads, two files saved together). With
// full_reload_on_desync the program restarts (exit code 3 for the supervisor); otherwise what
// the failed apply changed is undone, and the notice says whether anything was. A change that
// names what it refused (a deleted function, a class whose bases or slots changed) leads its
// notice with the reason and that name: in the clear on the screen, anonymised in the record.
#include "tolcore/core/awaited_imports.hpp"
#include "tolcore/core/engine_parts.hpp"
#include "tolcore/core/errors.hpp"
#include "tolcore/core/guards.hpp"
#include "tolcore/core/reload_burst.hpp"
#include "tolcore/core/services.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/files.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/logger.hpp"
#include "tolcore/utils/process_exit.hpp"

namespace tolcore::core::engine_parts {

// The reason dictionary as named fields of a record: as it comes, since the kinds give every
// name in it anonymised already.
py::dict record_fields(py::handle info) {
    py::dict fields;
    for (auto item : py::reinterpret_borrow<py::dict>(info)) fields[item.first] = item.second;
    return fields;
}

py::str refused_text(py::handle info, py::handle subject) {
    py::object reason = info.attr("get")("reason", "");
    if (subject.is_none()) return py::str(reason);
    py::str text = settings::constant("REFUSED_CHANGE_TEXT")
                       .attr("format")(py::arg("reason") = reason, py::arg("name") = subject);
    // The line of a list: without the sentence's full stop.
    return text.attr("rstrip")(".");
}

namespace {

constexpr double kDaemonJoinSeconds = 1.0;

// Whether the program has imported, as a namespace package (a package without a file of its
// own), the folder of `path` when that is an `__init__.py`. Its dotted name is the folder's
// place below an entry of sys.path, so the look-up is bounded by sys.path, not sys.modules.
bool imported_namespace_package_of(py::handle path) {
    py::object pathlib = pyutil::import_module("pathlib");
    py::object file = pathlib.attr("Path")(path);
    if (!py::object(file.attr("name")).equal(py::str("__init__.py"))) return false;
    py::object folder = file.attr("parent");
    py::object os_path = pyutil::import_module("os").attr("path");
    py::object sys = pyutil::import_module("sys");
    py::object modules = sys.attr("modules");
    // Compared by their real paths, which a location that is gone also has.
    py::object real = os_path.attr("realpath");
    py::object folder_real = real(folder);
    for (py::handle entry : py::list(sys.attr("path"))) {
        if (!py::isinstance<py::str>(entry)) continue;
        try {
            py::object base = pathlib.attr("Path")(os_path.attr("abspath")(entry));
            if (!pyutil::truth(folder.attr("is_relative_to")(base))) continue;
            py::tuple parts = folder.attr("relative_to")(base).attr("parts");
            if (parts.empty()) continue;
            py::object module = modules.attr("get")(py::str(".").attr("join")(parts));
            if (module.is_none() || !py::getattr(module, "__file__", py::none()).is_none())
                continue;
            py::object locations = py::getattr(module, "__path__", py::none());
            if (locations.is_none()) continue;
            for (py::handle location : py::list(locations))
                if (real(location).equal(folder_real)) return true;
        } catch (py::error_already_set& e) {
            // A module whose attributes raise, a location that is no path: not that package.
            if (!e.matches(PyExc_Exception)) throw;
        }
    }
    return false;
}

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

// Shows `notice` in red and records it with the reason dictionary as its fields; with a
// `subject` (the dotted name of what the change refused, or None), led by the reason and that
// name.
void show_notice(py::handle notice, py::handle info, py::handle subject) {
    py::object reason = info.attr("get")("reason");
    if (subject.is_none() || reason.is_none()) {
        utils::log_message(notice, record_fields(info), /*print_error=*/true);
        return;
    }
    py::object lead = settings::constant("REFUSED_CHANGE_TEXT");
    auto led = [&](py::handle name) {
        return py::str("{} {}").format(
            lead.attr("format")(py::arg("reason") = reason, py::arg("name") = name), notice);
    };
    utils::log_message(led(subject), led(utils::anonymize_dotted(subject)), record_fields(info),
                       /*print_error=*/true);
}

// The files a reason is about, as a notice names them: the two ends of a move, else a list.
py::str named_files(py::handle info, const py::list& names) {
    py::object reason = info.attr("get")("reason");
    const bool moved = !reason.is_none() && reason.equal(py::str("File Moved"));
    return py::str(moved ? " -> " : ", ").attr("join")(names);
}

// A full reload ends the process without its exit handlers, among them multiprocessing's,
// which terminates the program's daemonic processes as python3 exits: they would run on beside
// the restarted program, which starts its own. They are ended here, each waited for briefly.
void end_daemonic_processes() {
    py::object multiprocessing = pyutil::loaded_module("multiprocessing");
    if (!multiprocessing) return;
    try {
        py::list daemonic;
        for (py::handle process : multiprocessing.attr("active_children")())
            if (pyutil::truth(process.attr("daemon"))) daemonic.append(process);
        for (py::handle process : daemonic) process.attr("terminate")();
        for (py::handle process : daemonic) process.attr("join")(kDaemonJoinSeconds);
    } catch (py::error_already_set& e) {
        // A process the program broke (closed, of another start method's state): left as is.
        if (!e.matches(PyExc_Exception)) throw;
    }
}

void restart(py::handle self, py::object paths, py::object info, py::object subject) {
    // The hook runs while the refusal that led here is being handled, whose names are the
    // record's anonymised ones: a failure of the hook is shown without it.
    reload_hook_guard([&] {
        run_beside_engine_exception([&] { config_of(self).attr("before_full_reload")(paths); });
    });
    py::object notice = settings::constant("FULL_RELOAD_NOTICE");
    // A restart for a file of its own (deleted, moved, saved with others) leads with the reason
    // and the files, as the notice without full reloads does.
    if (subject.is_none() && !info.attr("get")("reason").is_none() && py::len(paths) > 0) {
        py::list shown_names, recorded_names;
        for (py::handle path : paths) {
            shown_names.append(pyutil::relative_to_working_folder(path));
            recorded_names.append(utils::anonymize_path(path));
        }
        py::object lead = settings::constant("REFUSED_CHANGE_TEXT");
        py::object reason = info.attr("get")("reason");
        auto led = [&](const py::list& names) {
            return py::str("{} {}").format(
                lead.attr("format")(py::arg("reason") = reason,
                                    py::arg("name") = named_files(info, names)),
                notice);
        };
        utils::log_message(led(shown_names), led(recorded_names), record_fields(info),
                           /*print_error=*/true);
    } else {
        show_notice(notice, info, subject);
    }
    end_daemonic_processes();
    test_harness_hook("on_full_reload");
    utils::exit_process(py::int_(3));
}

}  // namespace

void show_rollback_notice(py::handle info, py::handle subject) {
    show_notice(settings::constant("DESYNC_ROLLBACK_NOTICE"), info, subject);
}

void restart_after(py::handle self, py::object paths, py::object info, py::object subject) {
    restart(self, std::move(paths), std::move(info), std::move(subject));
}

namespace {

void desync(py::handle self, py::object paths, py::object info, py::object subject) {
    if (restarts_on_desync(self)) {
        restart(self, paths, info, subject);
        return;
    }
    py::object patcher = self.attr("patcher");
    // Only a failed apply leaves actions to undo: a good one has used its actions up.
    const bool undone = py::len(patcher.attr("actions")) > 0;
    if (undone) patcher.attr("rollback")();
    if (undone) {
        show_notice(settings::constant("DESYNC_ROLLBACK_NOTICE"), info, subject);
        return;
    }
    // The reason with the files it is about (a deleted file, a move's two ends), in the clear
    // on the screen and anonymised in the record: a folder moved at once gives one notice per
    // file, each naming its own.
    py::list shown_names, recorded_names;
    for (py::handle path : paths) {
        shown_names.append(pyutil::relative_to_working_folder(path));
        recorded_names.append(utils::anonymize_path(path));
    }
    py::object reason = info.attr("get")("reason");
    py::object notice = settings::constant("DESYNC_NOTICE");
    auto text = [&](const py::list& names) {
        py::object named = py::len(names) == 0 ? reason
                                               : py::str("{}: {}").format(
                                                     reason, py::str(" -> ").attr("join")(names));
        return notice.attr("format")(py::arg("reason") = named);
    };
    utils::log_message(text(shown_names), text(recorded_names), record_fields(info),
                       /*print_error=*/true);
}

}  // namespace

bool restarts_on_desync(py::handle self) {
    return pyutil::truth(self.attr("settings").attr("full_reload_on_desync"));
}

void on_desync(py::handle self, py::object paths, py::object info) {
    desync(self, std::move(paths), std::move(info), py::none());
}

void full_reload(py::handle self, py::object paths, py::object info) {
    restart(self, std::move(paths), std::move(info), py::none());
}

namespace {

// The held files whose saves failed at an import of the module that `path` now is, or of the
// file that did not compile, apply again as if saved again.
void apply_awaiting(py::handle self, py::handle path) {
    for (py::handle file : files_awaiting(self, path))
        if (still_held(self, file))
            on_file_modified(self, py::reinterpret_borrow<py::object>(file));
}

// Whether `path` is an `__init__.py` that turns a namespace package the program imported into a
// regular one: a fresh run would run it, and the live package, made without it, cannot take it.
// Said so, as a change that cannot be applied.
bool gives_namespace_package_init(py::handle self, py::handle path) {
    if (!imported_namespace_package_of(path)) return false;
    on_desync(self, paths_of({path}), reason("Namespace package given an __init__.py"));
    return true;
}

}  // namespace

// A created file gives the program nothing to apply, but for an `__init__.py` given to a
// namespace package the program imported; and but for the saves that wait for it.
void on_file_created(py::handle self, py::object path) {
    utils::log_info(py::str("File created"), path_field(path));
    if (gives_namespace_package_init(self, path)) return;
    apply_awaiting(self, path);
}

// A pairing joins the file of the event it came with to the burst: a deletion or a move that
// was paired saves no file, and the next save, whenever it comes, starts its own burst unless
// it is paired itself.
void on_file_deleted(py::handle self, py::object path) {
    burst_of(self).joining = false;
    utils::log_info(py::str("File delete"), path_field(path));
    on_desync(self, paths_of({path}), reason("File Deleted"));
}

void on_file_moved(py::handle self, py::object source, py::object destination) {
    burst_of(self).joining = false;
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
    // An `__init__.py` that a safe-write editor or an atomic writer renames into place comes as
    // a modification of a file that no module comes from, not as a creation.
    if (gives_namespace_package_init(self, path)) return;
    try {
        forward_other_modified(self, path);
    } catch (py::error_already_set& e) {
        // Reported by the guard that raised it.
        if (!e.matches(internal_error_class())) throw;
    }
    // A file that no module comes from: one whose text did not compile at its import, fixed.
    apply_awaiting(self, path);
}

void forward_other_modified(py::handle self, py::object path) {
    self.attr("integrations").attr("on_other_modified")(path);
}

}  // namespace tolcore::core::engine_parts
