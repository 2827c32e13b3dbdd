#include "tolcore/watcher/event_merger.hpp"

#include "tolcore/code_tools/cache_entry.hpp"
#include "tolcore/code_tools/cache_files.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/settings/environ.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/logger.hpp"
#include "tolcore/watcher/watcher_services.hpp"

namespace tolcore::watcher {

namespace {

using pyutil::name;

// The classes, made on first use (the record machinery and threading cost at start).
pyutil::LazyValue timed_event_cls;
pyutil::LazyValue merger_cls;

// How long an `add` waits for the lock before it looks whether the merger was closed.
constexpr double kLockPoll = 0.25;

py::object events_module() {
    return pyutil::import_module("watchdog.events");
}

py::object absolute_text(py::handle path) {
    return py::str(pyutil::import_module("pathlib").attr("Path")(path).attr("absolute")());
}

bool exists(py::handle path) {
    return pyutil::truth(pyutil::import_module("os").attr("path").attr("exists")(path));
}

// The source index's module symbol table for the absolute form of `path`, or None.
py::object registered_entry(py::handle self, py::handle path) {
    py::object index = self.attr(name<"source_index">());
    if (index.is_none()) return index;
    return index.attr("get")(absolute_text(path));
}

// The file's bytes now, or a null object when it cannot be read (gone, a directory, no access).
py::object current_bytes(py::handle path) {
    try {
        return code_tools::cache_files::read_bytes(path, false, true);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        return py::object();
    }
}

// Whether a registered module's file no longer has the content its entry recorded.
bool entry_outdated(py::handle entry, py::handle path) {
    if (!py::hasattr(entry, "content_hash")) return pyutil::truth(entry.attr("is_modified"));
    py::object data = current_bytes(path);
    if (!data) return false;
    return !code_tools::md5_hex(data).equal(entry.attr("content_hash"));
}

// The digest by which an unregistered file's text is remembered: of its text stripped of
// surrounding white space (of its bytes, likewise stripped, when it is not UTF-8).
py::object stripped_digest(py::handle data) {
    try {
        py::object text = data.attr("decode")("utf-8");
        return code_tools::md5_hex(text.attr("strip")());
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_UnicodeDecodeError)) throw;
        return code_tools::md5_hex(data.attr("strip")());
    }
}

void report(py::handle self, const char* event_class, py::handle path, bool relevant) {
    py::object event = events_module().attr(event_class)(path);
    self.attr(name<"callbacks">()).attr(name<"on_event">())(event, py::bool_(relevant));
}

bool report_if_outdated(py::handle self, py::handle entry, py::handle path) {
    if (entry_outdated(entry, path)) report(self, "FileModifiedEvent", path, true);
    return true;
}

// Whether an event older than the one at `newest` removed the path (deleted or moved away):
// then the file existed before the burst, and writing it anew was a save.
bool removed_before(py::handle events, size_t newest) {
    py::object deleted = events_module().attr("FileDeletedEvent");
    py::object moved = events_module().attr("FileSystemMovedEvent");
    py::list list = py::reinterpret_borrow<py::list>(events);
    for (size_t i = newest + 1; i < list.size(); ++i)
        if (py::isinstance(list[i], deleted) || py::isinstance(list[i], moved)) return true;
    return false;
}

bool handle_modified(py::handle self, py::handle events);

bool handle_created(py::handle self, py::handle events) {
    py::object created_cls = events_module().attr("FileCreatedEvent");
    py::list list = py::reinterpret_borrow<py::list>(events);
    for (size_t i = 0; i < list.size(); ++i) {
        if (!py::isinstance(list[i], created_cls)) continue;
        py::object path = list[i].attr("src_path");
        if (!exists(path)) return false;
        py::object entry = registered_entry(self, path);
        if (!entry.is_none()) return report_if_outdated(self, entry, path);
        if (removed_before(events, i)) {
            handle_modified(self, events);
            return true;
        }
        py::object suffix = pyutil::import_module("pathlib").attr("Path")(path).attr("suffix");
        report(self, "FileCreatedEvent", path, suffix.equal(py::str(".py")));
        return true;
    }
    return false;
}

bool handle_deleted(py::handle self, py::handle events) {
    py::object path = py::reinterpret_borrow<py::list>(events)[0].attr("src_path");
    const bool relevant = !registered_entry(self, path).is_none();
    if (exists(path)) return false;
    report(self, "FileDeletedEvent", path, relevant);
    return true;
}

bool handle_modified(py::handle self, py::handle events) {
    py::object path = py::reinterpret_borrow<py::list>(events)[0].attr("src_path");
    py::object entry = registered_entry(self, path);
    if (!entry.is_none()) {
        if (!entry_outdated(entry, path)) return false;
        report(self, "FileModifiedEvent", path, true);
        return true;
    }
    py::object data = current_bytes(path);
    if (!data) return false;
    py::object digest = stripped_digest(data);
    py::object key = absolute_text(path);
    py::object seen = self.attr(name<"last_contents">());
    if (py::object(seen[key]).equal(digest)) return false;
    seen[key] = digest;
    report(self, "FileModifiedEvent", path, false);
    return true;
}

// One merge pass, on the merge thread.
void run(py::handle self) {
    pyutil::import_module("time").attr("sleep")(self.attr("merge_period"));
    py::object lock = self.attr(name<"lock">());
    lock.attr("acquire")();
    try {
        py::list pending = self.attr(name<"pending">());
        py::dict groups;
        for (py::handle event : pending) {
            py::object path = event.attr("src_path");
            if (!groups.contains(path)) groups[path] = py::list();
            py::list(groups[path]).append(event);
        }
        for (auto item : groups) {
            py::handle events = item.second;
            services::reported_and_dropped([&] {
                if (handle_created(self, events)) return;
                if (handle_deleted(self, events)) return;
                handle_modified(self, events);
            });
        }
    } catch (...) {
        // Exceptions outside the Exception family end the pass, not the merging.
        self.attr(name<"pending">()).attr("clear")();
        self.attr(name<"thread">()) = py::none();
        lock.attr("release")();
        throw;
    }
    self.attr(name<"pending">()).attr("clear")();
    self.attr(name<"thread">()) = py::none();
    lock.attr("release")();
}

void ensure_thread(py::handle self) {
    if (!self.attr(name<"thread">()).is_none()) return;
    py::object thread = pyutil::import_module("threading")
                            .attr("Thread")(py::arg("target") = self.attr("run"),
                                            py::arg("name") = "tolvane-merge");
    self.attr(name<"thread">()) = thread;
    thread.attr("daemon") = true;
    thread.attr("start")();
}

void add(py::handle self, py::handle event) {
    py::object lock = self.attr(name<"lock">());
    while (!pyutil::truth(lock.attr("acquire")(py::arg("timeout") = kLockPoll)))
        if (pyutil::truth(self.attr("closed"))) return;
    try {
        if (!pyutil::truth(self.attr("closed"))) {
            py::str cls = py::type::of(event).attr("__name__");
            utils::log_info(py::str("Enqueuing \"{}\" event").format(cls), event_log_extra(event));
            self.attr(name<"pending">()).attr("insert")(0, event);
            ensure_thread(self);
        }
    } catch (...) {
        lock.attr("release")();
        throw;
    }
    lock.attr("release")();
}

py::object empty_digest() {
    return code_tools::md5_hex(py::str(""));
}

}  // namespace

py::dict event_log_extra(py::handle event) {
    py::dict extra;
    extra["event_type"] = event.attr("event_type");
    extra["src_path"] = utils::anonymize_path(event.attr("src_path"));
    return extra;
}

void close_merger(py::handle merger) {
    merger.attr("closed") = true;
}

namespace {

py::object make_timed_event(py::module_& m) {
    py::object field = pyutil::import_module("dataclasses").attr("field");
    return pyutil::ClassBuilder(m, "TimedEvent")
        .doc("A file-system event and the wall-clock time at which it was recorded.")
        .field("event", pyutil::import_module("typing").attr("Any"))
        .field("timestamp", pyutil::import_module("builtins").attr("float"),
               field(py::arg("init") = false))
        .def("__post_init__",
             [](py::handle self) {
                 self.attr("timestamp") = pyutil::import_module("time").attr("time")();
             })
        .build_dataclass();
}

py::object make_merger(py::module_& m) {
    py::object field = pyutil::import_module("dataclasses").attr("field");
    py::object typing = pyutil::import_module("typing");
    py::object any = typing.attr("Any");
    py::object builtins = pyutil::import_module("builtins");
    py::object threading = pyutil::import_module("threading");

    py::object callbacks =
        pyutil::ClassBuilder(m, "Callbacks", py::tuple(), "EventMerger.Callbacks")
            .doc("The owner's callback: on_event(event, relevant).")
            .field("on_event", typing.attr("Callable"))
            .build_dataclass();

    py::object defaultdict = pyutil::import_module("collections").attr("defaultdict");
    py::object digest_factory = py::cpp_function(&empty_digest, py::name("empty_text_digest"));
    py::object contents_factory =
        py::cpp_function([defaultdict, digest_factory]() { return defaultdict(digest_factory); },
                         py::name("last_contents_factory"));

    return pyutil::ClassBuilder(m, "EventMerger")
        .doc(
            "Collects raw file-system events and reports one classified event per path "
            "after a short pause.")
        .attr("Callbacks", callbacks)
        .attr("merge_period", py::float_(settings::env().attr("merge_events_period")))
        .attr("closed", py::bool_(false))
        .field("callbacks", callbacks)
        .field("pending", builtins.attr("list"),
               field(py::arg("init") = false, py::arg("default_factory") = builtins.attr("list")))
        .field("thread", any, field(py::arg("init") = false, py::arg("default") = py::none()))
        .field("source_index", any)
        .field("lock", any,
               field(py::arg("init") = false, py::arg("default") = threading.attr("Lock")(),
                     py::arg("repr") = false))
        .field("last_contents", any,
               field(py::arg("init") = false, py::arg("default_factory") = contents_factory,
                     py::arg("repr") = false))
        .def("add", &add, py::arg("event"))
        .def("ensure_thread", &ensure_thread)
        .def("join",
             [](py::handle self) {
                 py::object thread = self.attr(name<"thread">());
                 if (thread.is_none()) pyutil::assertion_failed("no merge thread");
                 thread.attr("join")();
             })
        .def("run", &run)
        .def("handle_created", &handle_created, py::arg("events"))
        .def("handle_deleted", &handle_deleted, py::arg("events"))
        .def("handle_modified", &handle_modified, py::arg("events"))
        .build_dataclass();
}

}  // namespace

void add_event_merger(py::module_& m) {
    m.def("event_log_extra", &event_log_extra, py::arg("event"),
          "The named fields of a log record about a file-system event.");
    timed_event_cls.declare(m, "TimedEvent", &make_timed_event);
    merger_cls.declare(m, "EventMerger", &make_merger);
}

py::object timed_event_class() {
    return py::reinterpret_borrow<py::object>(timed_event_cls.get());
}

py::object event_merger_class() {
    return py::reinterpret_borrow<py::object>(merger_cls.get());
}

py::object merger_callbacks_class() {
    return event_merger_class().attr("Callbacks");
}

}  // namespace tolcore::watcher
