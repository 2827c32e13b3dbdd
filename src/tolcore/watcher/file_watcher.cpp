#include "tolcore/watcher/file_watcher.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/switch_interval.hpp"
#include "tolcore/settings/environ.hpp"
#include "tolcore/watcher/cache_folder_watches.hpp"
#include "tolcore/watcher/event_merger.hpp"
#include "tolcore/watcher/observer_start.hpp"
#include "tolcore/watcher/path_filter.hpp"
#include "tolcore/watcher/routing.hpp"
#include "tolcore/watcher/watched_paths.hpp"
#include "tolcore/watcher/watcher_services.hpp"

namespace tolcore::watcher {

namespace {

using pyutil::name;

constexpr const char* kCallbackFields[] = {"on_file_modified", "on_other_modified", "on_created",
                                           "on_deleted",       "on_paired_change",  "on_moved",
                                           "on_any_event"};

py::object events_module() {
    return pyutil::import_module("watchdog.events");
}

void init(py::handle self, py::object core, py::object callbacks) {
    self.attr(name<"core">()) = core;
    self.attr(name<"callbacks">()) = callbacks;
    py::object filter = path_filter_for(core);
    self.attr(name<"_path_filter">()) = filter;
    init_cache_folder_watches(self);
    init_observer(self);

    py::object merger_callbacks =
        merger_callbacks_class()(py::arg("on_event") = self.attr("on_merged_event"),
                                 py::arg("on_pass_end") = self.attr("on_pass_end"));
    self.attr(name<"merger">()) =
        event_merger_class()(py::arg("callbacks") = merger_callbacks,
                             py::arg("source_index") = core.attr("source_index"));
    self.attr(name<"last_event">()) = py::none();
    self.attr(name<"burst_saves">()) = py::none();
    // The filter's own lists: the globs added to it before the watcher was made are here.
    self.attr(name<"watched_globs">()) = filter.attr(name<"watched_globs">());
    self.attr(name<"ignored_globs">()) = filter.attr(name<"ignored_globs">());
    hand_over(filter, self);
}

// The event as the engine knows its paths: the resolved form of a path that the engine asked
// about under another form is given back under that form.
py::object in_engine_form(py::handle self, py::handle event) {
    py::object src = event.attr("src_path");
    py::object filter = path_filter_of(self);
    py::object engine_src = engine_form(filter, src);
    if (py::isinstance(event, events_module().attr("FileSystemMovedEvent"))) {
        py::object dest = event.attr("dest_path");
        py::object engine_dest = engine_form(filter, dest);
        if (engine_src.is(src) && engine_dest.is(dest))
            return py::reinterpret_borrow<py::object>(event);
        return py::type::of(event)(engine_src, engine_dest);
    }
    if (engine_src.is(src)) return py::reinterpret_borrow<py::object>(event);
    return py::type::of(event)(engine_src);
}

// Judged under the path the engine knows the file by: the real file of one loaded through a
// link lies outside the watched globs.
bool accepted(py::handle self, py::handle path_text) {
    py::object filter = path_filter_of(self);
    return is_watched(filter, engine_form(filter, path_text));
}

void base_dispatch(py::handle self, py::handle event) {
    events_module().attr("FileSystemEventHandler").attr("dispatch")(self, event);
}

void dispatch_event(py::handle self, py::handle event) {
    keep_cache_folders_unwatched(self, event);
    py::str type = event.attr("event_type");
    py::object events = events_module();
    if (type.equal(events.attr("EVENT_TYPE_MOVED"))) {
        // A file moved away leaves its old path; a file moved onto a watched path (a save
        // through a temporary file) changes that path.
        py::object dest = event.attr("dest_path");
        if (accepted(self, event.attr("src_path")))
            base_dispatch(self, in_engine_form(self, event));
        if (accepted(self, dest)) {
            const char* cls = pyutil::truth(event.attr("is_directory")) ? "DirModifiedEvent"
                                                                        : "FileModifiedEvent";
            base_dispatch(self, events.attr(cls)(engine_form(path_filter_of(self), dest)));
        }
        return;
    }
    if (!type.equal(events.attr("EVENT_TYPE_MODIFIED")) &&
        !type.equal(events.attr("EVENT_TYPE_DELETED")) &&
        !type.equal(events.attr("EVENT_TYPE_CREATED")))
        return;
    if (accepted(self, event.attr("src_path"))) base_dispatch(self, in_engine_form(self, event));
}

void stop(py::handle self) {
    // An `add` waiting for a merge pass that is itself stopping the watcher gives up, so that
    // the observer thread leaves the observer's lock that stopping takes.
    close_merger(self.attr(name<"merger">()));
    stop_observer(self);
}

// One of the filter's operations, on the filter the watcher took over.
template <auto Operation, typename... Args>
auto on_filter(py::handle self, Args... args) {
    return Operation(path_filter_of(self), args...);
}

// A glob for one of the filter's lists, appended through the filter.
template <pyutil::Literal Method>
void add_glob(py::handle self, py::handle glob) {
    path_filter_of(self).attr(Method.text)(glob);
}

py::object make_callbacks_class(py::module_& m) {
    pyutil::ClassBuilder builder(m, "Callbacks", py::tuple(), "FileWatcher.Callbacks");
    builder.doc("The engine's handlers that the file watcher calls, on its merge thread.");
    for (const char* field : kCallbackFields) builder.field(field, py::str("Callable"));
    // After each merge pass, when given: the changes that one pass reported are all handled.
    builder.field("on_pass_end", py::str("Any"), py::none());
    return builder.build_record();
}

py::object make_file_watcher(py::module_& m) {
    py::object base = events_module().attr("FileSystemEventHandler");
    return pyutil::ClassBuilder(m, "FileWatcher", py::make_tuple(base))
        .doc("Watches the project's files and reports their changes to the engine.")
        .attr("Callbacks", make_callbacks_class(m))
        .attr("grace_period", py::float_(settings::env().attr("events_grace_period")))
        .def("__init__", &init, py::arg("core"), py::arg("callbacks"))
        .def("__hash__", [](py::handle self) { return py::hash(self.attr("core").attr("root")); })
        .def("__eq__",
             [](py::handle self, py::handle other) -> py::object {
                 if (self.is(other)) return py::bool_(true);
                 return py::bool_(false);
             })
        .def("start", &start_observer)
        .def("stop", [](py::handle self, py::args, py::kwargs) { stop(self); })
        .def(
            "dispatch",
            [](py::handle self, py::handle event) {
                // Judging a path reads the file system step by step, each step a wait for
                // the interpreter.
                pyutil::SwitchInterval quick(pyutil::SwitchInterval::at_most,
                                             pyutil::kEngineThreadSwitchInterval);
                services::reported_and_dropped([&] { dispatch_event(self, event); });
            },
            py::arg("event"))
        .def(
            "on_any_event",
            [](py::handle self, py::handle event) {
                self.attr(name<"merger">()).attr("add")(event);
            },
            py::arg("event"))
        .def("add_watched_glob", &add_glob<"add_watched_glob">, py::arg("glob"))
        .def("add_ignored_glob", &add_glob<"add_ignored_glob">, py::arg("glob"))
        .def("is_watched", &on_filter<&is_watched, py::handle>, py::arg("path"))
        .def("watch_roots", &on_filter<&watch_roots>)
        .def("anchor_at_root", &on_filter<&anchor_at_root, py::handle>, py::arg("path"))
        .def("normalize_glob", &on_filter<&normalize_glob, py::handle>, py::arg("glob"))
        .def("on_merged_event", &on_merged_event, py::arg("event"), py::arg("relevant"))
        .def("on_pass_end", &on_pass_end)
        .def("detect_paired_change", &detect_paired_change, py::arg("event"), py::arg("relevant"))
        .def("handle_modify_event", &handle_modify_event, py::arg("event"))
        .def("handle_other_source_modify_event", &handle_other_source_modify_event,
             py::arg("event"))
        .def("handle_delete_event", &handle_delete_event, py::arg("event"))
        .def("handle_create_event", &handle_create_event, py::arg("event"))
        .build();
}

}  // namespace

void add_file_watcher(py::module_& m) {
    pyutil::lazy_attributes(m, {{"FileWatcher", &make_file_watcher}});
}

}  // namespace tolcore::watcher
