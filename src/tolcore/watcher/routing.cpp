#include "tolcore/watcher/routing.hpp"

#include "tolcore/code_tools/cache_files.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/logger.hpp"
#include "tolcore/watcher/event_merger.hpp"
#include "tolcore/watcher/watcher_services.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace tolcore::watcher {

namespace {

using pyutil::name;

py::object path_of(py::handle text) {
    return pyutil::import_module("pathlib").attr("Path")(text);
}

py::object absolute_path(py::handle text) {
    return path_of(text).attr("absolute")();
}

py::object callback(py::handle self, const char* field) {
    return self.attr(name<"callbacks">()).attr(field);
}

// "<text><anonymised source path>." at INFO, with the event's log fields.
void log_event(const char* text, py::handle event) {
    py::str message = py::str(text) + utils::anonymize_path(event.attr("src_path")) + py::str(".");
    utils::log_info(message, event_log_extra(event));
}

bool is_a(py::handle event, const char* cls) {
    return py::isinstance(event, pyutil::import_module("watchdog.events").attr(cls));
}

// When the file of `event` was saved: its inode change time, which every write sets (in place,
// or to a file renamed into place) and which a tool that restores modification times (an
// archive, `cp -p`) leaves at the time of its write. Read with the interpreter kept, as a merge
// pass needs; none for a file that is gone (deleted, moved away) or cannot be looked at.
std::optional<double> saved_at(py::handle event) {
    try {
        return code_tools::cache_files::status(event.attr("src_path")).changed;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError) && !e.matches(PyExc_ValueError)) throw;
        return std::nullopt;
    }
}

using Saves = std::pair<double, double>;  // the earliest and the latest save of a burst

std::optional<Saves> burst_saves(py::handle self) {
    py::object saves = self.attr(name<"burst_saves">());
    if (saves.is_none()) return std::nullopt;
    return saves.cast<Saves>();
}

// Whether the file of `event`, saved at `saved`, is paired with the files before it: two
// different relevant files, the later one reached within the grace period of the engine's end
// of work on the one before (a save made during a long reload of another file pairs with it),
// or saved within the grace period of the burst's saves (a merge pass hands its files over
// newest first), so that the engine's own pace (a busy disk, a starved process, a long reload)
// does not split the saves of one burst. A file without a save time (a deletion, a move) pairs
// by the first test alone.
bool paired_change(py::handle self, py::handle event, std::optional<double> saved) {
    py::object last = self.attr(name<"last_event">());
    if (last.is_none()) return false;
    py::object earlier = last.attr("event").attr("src_path");
    py::object current = event.attr("src_path");
    if (absolute_path(earlier).equal(absolute_path(current))) return false;
    const double grace = self.attr("grace_period").cast<double>();
    const double now = pyutil::import_module("time").attr("time")().cast<double>();
    bool together = now - last.attr("timestamp").cast<double>() <= grace;
    if (!together && saved)
        if (std::optional<Saves> saves = burst_saves(self))
            together = *saved >= saves->first - grace && *saved <= saves->second + grace;
    if (!together) return false;
    py::list paths;
    paths.append(path_of(earlier));
    paths.append(path_of(current));
    callback(self, "on_paired_change")(paths);
    return true;
}

// The burst's saves with that of the file just handled, saved at `saved`: a paired file widens
// them, another starts them anew (unknown for a file without a save time).
py::object saves_after(py::handle self, std::optional<double> saved, bool paired) {
    std::optional<Saves> saves = burst_saves(self);
    if (!saved) {
        if (!paired) return py::none();
        return self.attr(name<"burst_saves">());
    }
    if (!paired || !saves) return py::make_tuple(*saved, *saved);
    return py::make_tuple(std::min(saves->first, *saved), std::max(saves->second, *saved));
}

}  // namespace

void handle_modify_event(py::handle self, py::handle event) {
    log_event("Handling modify event for ", event);
    callback(self, "on_file_modified")(absolute_path(event.attr("src_path")));
}

void handle_other_source_modify_event(py::handle self, py::handle event) {
    log_event("Handling other source modify event for ", event);
    callback(self, "on_other_modified")(absolute_path(event.attr("src_path")));
}

void handle_delete_event(py::handle self, py::handle event) {
    log_event("Handling delete event for ", event);
    callback(self, "on_deleted")(absolute_path(event.attr("src_path")));
}

void handle_create_event(py::handle self, py::handle event) {
    log_event("Handling create event for ", event);
    callback(self, "on_created")(absolute_path(event.attr("src_path")));
}

void detect_paired_change(py::handle self, py::handle event, py::handle relevant) {
    if (pyutil::truth(relevant)) paired_change(self, event, saved_at(event));
}

void on_pass_end(py::handle self) {
    py::object handler = callback(self, "on_pass_end");
    if (!handler.is_none()) services::internal_guard([&] { handler(); });
}

void on_merged_event(py::handle self, py::handle event, py::handle relevant) {
    services::internal_guard([&] {
        // A created file is one that no loaded module comes from (the merger reports a module
        // written anew as modified): saving it and then its importer is no paired change.
        const bool is_relevant = pyutil::truth(relevant) && !is_a(event, "FileCreatedEvent");
        // Read before the reload, which a save made meanwhile would follow.
        const std::optional<double> saved = is_relevant ? saved_at(event) : std::nullopt;
        callback(self, "on_any_event")(path_of(event.attr("src_path")));
        const bool paired = is_relevant && paired_change(self, event, saved);
        if (is_a(event, "FileModifiedEvent")) {
            if (is_relevant)
                handle_modify_event(self, event);
            else
                handle_other_source_modify_event(self, event);
        } else if (is_a(event, "FileDeletedEvent")) {
            // A file that is no module of the program leaves the program in step with its
            // sources: nothing to desynchronise.
            if (is_relevant)
                handle_delete_event(self, event);
            else
                log_event("Ignoring delete event of a file that is not a module: ", event);
        } else if (is_a(event, "FileCreatedEvent")) {
            handle_create_event(self, event);
        } else if (is_a(event, "FileSystemMovedEvent")) {
            callback(self, "on_moved")(path_of(event.attr("src_path")),
                                       path_of(event.attr("dest_path")));
        }
        // Taken after the callbacks have returned: for a file without a save time, the grace
        // period starts when the engine has finished with this event, a whole reload included.
        if (is_relevant) {
            self.attr(name<"burst_saves">()) = saves_after(self, saved, paired);
            self.attr(name<"last_event">()) = timed_event_class()(event);
        }
    });
}

}  // namespace tolcore::watcher
