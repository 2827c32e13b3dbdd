#include "tolcore/watcher/routing.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/logger.hpp"
#include "tolcore/watcher/event_merger.hpp"
#include "tolcore/watcher/watcher_services.hpp"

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
    if (!pyutil::truth(relevant)) return;
    py::object last = self.attr(name<"last_event">());
    if (last.is_none()) return;
    py::object earlier = last.attr("event").attr("src_path");
    py::object current = event.attr("src_path");
    if (absolute_path(earlier).equal(absolute_path(current))) return;
    double now = pyutil::import_module("time").attr("time")().cast<double>();
    double gap = now - last.attr("timestamp").cast<double>();
    if (gap > self.attr("grace_period").cast<double>()) return;
    py::list paths;
    paths.append(path_of(earlier));
    paths.append(path_of(current));
    callback(self, "on_paired_change")(paths);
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
        callback(self, "on_any_event")(path_of(event.attr("src_path")));
        detect_paired_change(self, event, py::bool_(is_relevant));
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
        // Taken after the callbacks have returned: the grace period starts when the engine has
        // finished with this event, a whole reload included.
        if (is_relevant) self.attr(name<"last_event">()) = timed_event_class()(event);
    });
}

}  // namespace tolcore::watcher
