#include "tolcore/watcher/event_merger.hpp"

#include "tolcore/code_tools/cache_entry.hpp"
#include "tolcore/code_tools/cache_files.hpp"
#include "tolcore/core/reload_imports.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/exclusive_span.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/interruptible.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/paths.hpp"
#include "tolcore/pyutil/scope_exit.hpp"
#include "tolcore/pyutil/switch_interval.hpp"
#include "tolcore/pyutil/threads.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/settings/environ.hpp"
#include "tolcore/source_index/index.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/logger.hpp"
#include "tolcore/watcher/watcher_services.hpp"

#include <pythread.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace tolcore::watcher {

namespace {

using pyutil::name;

// The classes, made on first use (the record machinery and threading cost at start).
pyutil::LazyValue timed_event_cls;
pyutil::LazyValue merger_cls;

// How long the reload of a saved module may run before the user is told which file it is.
constexpr double kStillRunningAfter = 5.0;
// How often the reload watch looks again, past kStillRunningAfter, for a reload that is not
// running the program's code at that moment.
constexpr double kStillRunningPoll = 0.1;
// How long a registered module's file must stay missing before a pass reports it deleted: a
// checkout (`git checkout`, `git stash pop`) and an editor that moves the old file away remove
// the file and write it anew a moment later, and a pass that falls between the two must not
// report a file that is still there.
constexpr double kMissingFileSettle = 0.5;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

py::object events_module() {
    return pyutil::import_module("watchdog.events");
}

// The merger's own state, held by Python as EventMerger.state: the merge thread, and the
// reload in progress, which the reload watch (a daemon thread of its own, started with the
// first reload) looks at. Read and written with the GIL held; `watch` wakes the watch.
struct MergeState {
    py::object thread = py::none();  // the merge thread while one is running, else None
    py::object reporting;            // the absolute path of the module being reloaded, or null
    py::object digest;               // the digest of its content as classified, or null
    unsigned long reporter = 0;      // the merge thread's ident
    double started = 0;
    unsigned long generation = 0;
    bool warned = false;
    py::object watch;  // threading.Condition, made with the watch thread
    py::object watch_thread = py::none();
    py::object looked_ahead;  // the paths whose models the pause built, to their entries (a dict)
    py::object failed_ahead;  // of those, the ones whose build failed, reported already
    // Of those, the registered modules' files whose texts the pause reads ahead, by event path:
    // the index path, and whether the whole file is compiled (not for a main module). An
    // event's `add` puts what was read of its file in doubt.
    struct Reading {
        std::string key;
        bool with_code = true;
    };
    std::unordered_map<std::string, Reading> reading;
    // The registered modules' files that passes found missing, by event path, with the time
    // they were first found so (steady clock): their deletion waits for kMissingFileSettle.
    std::unordered_map<std::string, double> missing_since;
    // The digest of each file's content when a pass last classified it, by event path: a
    // module's file whose content equals its registered text is reported while changes are
    // held only when it was written since (not for a late event of the write a pass handled).
    std::unordered_map<std::string, std::string> classified;
    double last_added = 0;  // when the last event was added (steady clock)
    double step = 0.01;     // the pause's look-ahead step (`look_ahead_step`)
    // Whether a pause has imported what reloads use (`import_what_reloads_use`); a reload's
    // begin imports them again if the program took them out since.
    bool reload_imports_made = false;
};

MergeState& state_of(py::handle self) {
    return py::cast<MergeState&>(self.attr(name<"state">()));
}

bool closed(py::handle self) {
    return pyutil::truth(self.attr("closed"));
}

// The reload watch: once a reload has run for kStillRunningAfter, says once which file's new
// code is still running and how to stop it. A reload that is past its new code (waiting for a
// frame that it restarted to reach its line) is not named: a new save would not stop it.
void watch_reloads(py::object self) {
    MergeState& state = state_of(self);
    pyutil::LockHold hold(state.watch);
    while (!closed(self)) {
        if (!state.reporting) {
            state.watch.attr("wait")();
            continue;
        }
        const double left = state.started + kStillRunningAfter - now();
        if (left > 0) {
            state.watch.attr("wait")(left);
            continue;
        }
        if (!state.warned && !pyutil::in_user_code(state.reporter)) {
            state.watch.attr("wait")(kStillRunningPoll);
            continue;
        }
        if (!state.warned) {
            state.warned = true;
            py::dict fields;
            fields["path"] = utils::anonymize_path(state.reporting);
            py::str file =
                pyutil::import_module("os").attr("path").attr("relpath")(state.reporting);
            utils::log_message(
                py::str(settings::constant("STILL_RUNNING_NOTICE")).format(py::arg("file") = file),
                fields, /*print_error=*/true);
        }
        state.watch.attr("wait")();
    }
}

// Marks the reload of one saved module for the reload watch while it runs on the merge thread.
class ReportWatch {
public:
    ReportWatch(py::handle self, py::object path, py::object digest) : state_(state_of(self)) {
        if (!state_.watch) {
            state_.watch = pyutil::import_module("threading").attr("Condition")();
            py::object merger = py::reinterpret_borrow<py::object>(self);
            state_.watch_thread = pyutil::start_thread([merger] { watch_reloads(merger); },
                                                       "tolvane-reload-watch", /*daemon=*/true);
        }
        pyutil::LockHold hold(state_.watch);
        state_.reporting = std::move(path);
        state_.digest = std::move(digest);
        state_.reporter = PyThread_get_thread_ident();
        state_.started = now();
        state_.warned = false;
        ++state_.generation;
        state_.watch.attr("notify")();
    }
    ~ReportWatch() {
        py::error_scope keep;
        try {
            pyutil::LockHold hold(state_.watch);
            state_.reporting = py::object();
            state_.digest = py::object();
            state_.watch.attr("notify")();
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("ending the reload watch");
        }
    }
    ReportWatch(const ReportWatch&) = delete;
    ReportWatch& operator=(const ReportWatch&) = delete;

private:
    MergeState& state_;
};

py::object current_bytes(py::handle path);

// Whether the thread `ident` runs the top level of the file `path`: a module that the new code
// imports for the first time runs it there, below the saved module's. A function of the file
// that the new code calls does not count: its save waits for the reload, as other saves do.
bool runs_top_level_of(unsigned long ident, py::handle path) {
    py::object frame =
        pyutil::import_module("sys").attr("_current_frames")().attr("get")(py::int_(ident));
    py::str wanted = pyutil::normal_path(path);
    for (; !frame.is_none(); frame = frame.attr("f_back")) {
        py::object code = frame.attr("f_code");
        if (py::str(code.attr("co_name")).equal(py::str("<module>")) &&
            pyutil::normal_path(code.attr("co_filename")).equal(wanted))
            return true;
    }
    return false;
}

// A new save of the module whose new code the merge thread is running now interrupts that run,
// only while the program's code runs there: the reload gives way (ReloadSuperseded) and the
// new save, pending already, is applied next. So does a save of a module that the new code
// imports and whose top level runs there (a loop left in it by mistake, fixed in its file).
void interrupt_if_saved_again(py::handle self, py::handle event) {
    MergeState& state = state_of(self);
    if (!state.reporting || !pyutil::in_user_code(state.reporter)) return;
    py::object path = pyutil::absolute_path(event.attr("src_path"));
    const bool saved_module = path.equal(state.reporting);
    if (!saved_module && !runs_top_level_of(state.reporter, path)) return;
    const unsigned long generation = state.generation;
    py::object data = current_bytes(path);  // releases the GIL: look again after
    if (!data || generation != state.generation || !state.reporting) return;
    if (saved_module && state.digest && code_tools::md5_hex(data).equal(state.digest)) return;
    if (!pyutil::interrupt_user_code(state.reporter, services::reload_superseded_class())) return;
    py::dict fields;
    fields["path"] = utils::anonymize_path(path);
    utils::log_info(py::str("Saved again while its new code runs: interrupting its reload"),
                    fields);
}

// As os.path.exists answers, with the interpreter kept (the merge pass must not let it go).
bool exists(py::handle path) {
    namespace files = code_tools::cache_files;
    try {
        return files::target_kind(path) != files::FileKind::missing;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError) && !e.matches(PyExc_ValueError)) throw;
        return false;
    }
}

// The source index's module symbol table for the absolute form of `path`, or None.
py::object registered_entry(py::handle self, py::handle path) {
    py::object index = self.attr(name<"source_index">());
    if (index.is_none()) return index;
    return index.attr("get")(pyutil::absolute_path(path));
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

// What the classification read of a registered module's file: whether it no longer has the
// content its entry recorded, and the digest of the content it has (null when unknown).
struct Content {
    bool outdated = false;
    py::object digest;
};

Content registered_content(py::handle entry, py::handle path) {
    if (!py::hasattr(entry, "content_hash")) return {pyutil::truth(entry.attr("is_modified")), {}};
    py::object data = current_bytes(path);
    if (!data) return {};
    py::str digest = code_tools::md5_hex(data);
    return {!digest.equal(entry.attr("content_hash")), digest};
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

// Whether the engine holds saved changes that a rollback kept back (the patcher's queued
// modules): they apply with the next file saved, also one saved back to the text it runs (an
// undo of the save that failed), which has no change of its own to report.
bool changes_held(py::handle self) {
    py::object index = self.attr(name<"source_index">());
    py::object core = py::getattr(index, "core", py::none());
    py::object patcher = core.is_none() ? core : py::getattr(core, "patcher", py::none());
    if (patcher.is_none()) return false;
    py::object pending = py::getattr(patcher, "pending_modules", py::none());
    return !pending.is_none() && py::len(pending) > 0;
}

std::string path_key(py::handle path);

// Records the digest of the file's content as this pass classifies it; whether it differs from
// the one a pass before recorded (false for a file no pass has classified yet, and when the
// digest is unknown).
bool written_since_classified(py::handle self, py::handle path, py::handle digest) {
    const std::string key = path_key(path);
    if (key.empty() || !digest || digest.is_none()) return false;
    std::string text = py::str(digest).cast<std::string>();
    auto& classified = state_of(self).classified;
    auto [at, first] = classified.try_emplace(key, text);
    if (first) return false;
    const bool written = at->second != text;
    at->second = std::move(text);
    return written;
}

// A registered module whose content changed, or a save of one while changes are held: its
// reload runs while the reload watch looks on.
bool report_modified_module(py::handle self, py::handle path, const Content& content) {
    const bool written = written_since_classified(self, path, content.digest);
    if (!content.outdated && !(written && changes_held(self))) return false;
    ReportWatch watching(self, pyutil::absolute_path(path), content.digest);
    report(self, "FileModifiedEvent", path, true);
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
        if (!entry.is_none()) {
            report_modified_module(self, path, registered_content(entry, path));
            return true;
        }
        if (removed_before(events, i)) {
            handle_modified(self, events);
            return true;
        }
        report(self, "FileCreatedEvent", path, pyutil::path_suffix(path).equal(py::str(".py")));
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

// Whether the events of a registered module's missing file go back to wait for a later pass:
// until the file has been missing for kMissingFileSettle. A file that is back by then is
// classified by its events as a save (a creation of a registered module, or a modification).
bool missing_file_held(py::handle self, MergeState& state, py::handle events) {
    py::list list = py::reinterpret_borrow<py::list>(events);
    py::object path = list[0].attr("src_path");
    const std::string key = path_key(path);
    if (key.empty()) return false;
    if (exists(path)) {
        state.missing_since.erase(key);
        return false;
    }
    if (registered_entry(self, path).is_none()) return false;
    auto [at, first] = state.missing_since.try_emplace(key, now());
    if (!first && now() - at->second >= kMissingFileSettle) {
        state.missing_since.erase(at);
        return false;
    }
    // Older than every event that came during the pass: after them, in their own order.
    pyutil::LockHold hold(self.attr(name<"lock">()));
    self.attr(name<"pending">()).attr("extend")(list);
    return true;
}

bool handle_modified(py::handle self, py::handle events) {
    py::object path = py::reinterpret_borrow<py::list>(events)[0].attr("src_path");
    py::object entry = registered_entry(self, path);
    if (!entry.is_none())
        return report_modified_module(self, path, registered_content(entry, path));
    py::object data = current_bytes(path);
    if (!data) return false;
    py::object digest = stripped_digest(data);
    py::object key = pyutil::absolute_path(path);
    py::object seen = self.attr(name<"last_contents">());
    if (py::object(seen[key]).equal(digest)) return false;
    seen[key] = digest;
    report(self, "FileModifiedEvent", path, false);
    return true;
}

// The events pending now, taken out of `pending`; none clears `thread`, so that the next `add`
// starts a new merge thread.
py::list take_pending(py::handle self, MergeState& state) {
    pyutil::LockHold hold(self.attr(name<"lock">()));
    py::list pending = self.attr(name<"pending">());
    py::list events(pending.attr("copy")());
    pending.attr("clear")();
    if (events.empty()) state.thread = py::none();
    return events;
}

// Whether events arrived during the pass that just ended; if not, clears `thread`: a later
// event starts a new merge thread, whose pause begins with that event.
bool more_pending(py::handle self, MergeState& state) {
    pyutil::LockHold hold(self.attr(name<"lock">()));
    if (py::len(self.attr(name<"pending">())) > 0) return true;
    state.thread = py::none();
    return false;
}

// One pass over the events taken: grouped by path (the order of each path's newest event,
// each group newest first), one classified report per path. No lock is held: a reload runs the
// program's code, and the observer's `add` must not wait for it. The program's threads see the
// pass whole (its files, the modules that import them, a rollback of them all): an exclusive
// pass, whose notices are shown when it ends.
void report_pass(py::handle self, MergeState& state, py::handle events, py::handle failed_ahead) {
    pyutil::ExclusivePass whole;
    py::dict groups;
    for (py::handle event : events) {
        py::object path = event.attr("src_path");
        if (!groups.contains(path)) groups[path] = py::list();
        py::list(groups[path]).append(event);
    }
    for (auto item : groups) {
        // The pause met the failure this path's pass would have met, and reported it.
        if (failed_ahead.contains(item.first)) continue;
        py::handle group = item.second;
        services::reported_and_dropped([&] {
            if (handle_created(self, group)) {
                // Written anew: a removal that a pass held is over, and the next one (the next
                // checkout) waits its own kMissingFileSettle.
                state.missing_since.erase(path_key(item.first));
                return;
            }
            if (missing_file_held(self, state, group)) return;
            if (handle_deleted(self, group)) return;
            handle_modified(self, group);
        });
    }
    py::object on_pass_end = self.attr(name<"callbacks">()).attr("on_pass_end");
    if (!on_pass_end.is_none()) services::reported_and_dropped([&] { on_pass_end(); });
}

// How often the pause looks for the files of newly arrived events, and how long no event must
// have come before it reads ahead: 10 ms, or half the merge period when that is shorter, so that
// a short period still leaves the pause time to read and parse the saved text.
constexpr double kLookAheadStep = 0.01;

double look_ahead_step(double period) {
    return std::min(kLookAheadStep, period / 2);
}

// The texts read ahead of the pass, kept by the source index the merger was given; null for
// an index of another kind.
source_index::ReadAheads* read_aheads_of(py::handle index) {
    if (!py::isinstance<source_index::SourceIndex>(index)) return nullptr;
    return &index.cast<source_index::SourceIndex&>().read_ahead;
}

source_index::ReadAheads* read_aheads(py::handle self) {
    return read_aheads_of(self.attr(name<"source_index">()));
}

// The event path as text; empty for a path given as bytes, which is not read ahead.
std::string path_key(py::handle path) {
    return PyUnicode_Check(path.ptr()) ? py::str(path).cast<std::string>() : std::string();
}

// Whether no event has been added for a look-ahead step: the files of a burst have been
// written, and the observer's threads, which bring their events, need the interpreter no more.
bool events_settled(const MergeState& state) {
    return now() - state.last_added >= state.step;
}

// Reads ahead the text of a registered module's file that has an event waiting, a step at a
// time while the pause lasts and its events have settled (a read would hold off the
// observer's threads, and may meet a file half written); the pass's reload takes what was done
// (its sandbox). The merge period is the program's time too: each step gives way after it.
void read_ahead(MergeState& state, source_index::ReadAheads& reads, py::handle path,
                const source_index::ModuleSymbol& entry, double end) {
    std::string event_path = path_key(path);
    if (event_path.empty() || !events_settled(state)) return;
    if (!state.reload_imports_made) {
        core::import_what_reloads_use();
        state.reload_imports_made = true;
    }
    auto [at, begun] = state.reading.try_emplace(
        event_path, MergeState::Reading{entry.path, entry.full_name() != "__main__"});
    if (begun) reads.start(at->second.key, at->second.with_code);
    // A step may run another thread, whose `add` ends the reading: the key is copied.
    const std::string key = at->second.key;
    while (now() < end && events_settled(state) && reads.advance(key)) pyutil::give_way();
    pyutil::give_way();
}

// What the pause does ahead of its pass, for each registered module whose file has an event
// waiting: builds its source model, by the very look-up the pass makes (`registered_entry`),
// from the text the module ran, and reads the saved text ahead (`read_ahead`). Saved for the
// first time since the start, such a module would otherwise have its model built inside the
// pass, while the program's threads wait; a burst of saves, one model per file. A look-up that
// fails is reported now, as the pass would have reported it, and its path is left out of the
// pass.
void look_ahead(py::handle self, MergeState& state, double end) {
    py::list waiting;
    {
        pyutil::LockHold hold(self.attr(name<"lock">()));
        waiting = py::list(self.attr(name<"pending">()).attr("copy")());
    }
    // Held for the loop: its look-ups run the interpreter.
    py::object index = self.attr(name<"source_index">());
    source_index::ReadAheads* reads = read_aheads_of(index);
    for (py::handle event : waiting) {
        py::object path = event.attr("src_path");
        if (state.failed_ahead.contains(path)) continue;
        py::object entry;
        if (state.looked_ahead.contains(path)) {
            entry = state.looked_ahead[path];
        } else if (services::reported_and_dropped([&] { entry = registered_entry(self, path); })) {
            state.looked_ahead[path] = entry;
        } else {
            state.failed_ahead.attr("add")(path);
            continue;
        }
        if (reads && py::isinstance<source_index::ModuleSymbol>(entry))
            read_ahead(state, *reads, path, entry.cast<const source_index::ModuleSymbol&>(), end);
    }
}

// An event of a file whose text is read ahead: the next step reads the file again; where
// nothing is kept of it (its reading failed), the pause begins its reading anew.
void doubt_read_ahead(py::handle self, py::handle event) {
    MergeState& state = state_of(self);
    auto at = state.reading.find(path_key(event.attr("src_path")));
    if (at == state.reading.end()) return;
    source_index::ReadAheads* reads = read_aheads(self);
    if (!reads || !reads->doubt(at->second.key)) state.reading.erase(at);
}

// The pause before a pass: the merge period, during which the models of the files that wait
// are built and their texts read ahead (`look_ahead`).
void pause(py::handle self, MergeState& state) {
    py::object sleep = pyutil::import_module("time").attr("sleep");
    const double period = py::float_(self.attr("merge_period")).cast<double>();
    const double end = now() + period;
    state.step = look_ahead_step(period);
    for (;;) {
        if (closed(self)) return;
        look_ahead(self, state, end);
        const double left = end - now();
        if (left <= state.step) {
            sleep(py::float_(std::max(left, 0.0)));
            return;
        }
        sleep(py::float_(state.step));
    }
}

// The merge thread: a pause, then a pass; another one while events arrived during the pass.
void run(py::handle self) {
    MergeState& state = state_of(self);
    do {
        // Waking, and at each step of its pass that lets the interpreter go before the pass
        // holds the program's threads off (a read, an import, the program's code letting it
        // go), the thread waits for the interpreter: for a short interval, not the program's.
        pyutil::SwitchInterval quick(pyutil::SwitchInterval::at_most,
                                     pyutil::kEngineThreadSwitchInterval);
        state.looked_ahead = py::dict();
        state.failed_ahead = py::set();
        // What was read ahead and not taken by the pass (a file whose content did not change)
        // is let go with it.
        py::object index = self.attr(name<"source_index">());
        pyutil::ScopeExit read_ahead_dropped([&] {
            state.reading.clear();
            if (source_index::ReadAheads* reads = read_aheads_of(index)) reads->clear();
        });
        pause(self, state);
        if (closed(self)) {
            state.thread = py::none();
            return;
        }
        py::list events = take_pending(self, state);
        if (events.empty()) return;
        // An exception outside the Exception family ends the thread with its pass; the next
        // `add` starts a new one.
        bool passed = false;
        pyutil::ScopeExit ended([&] {
            if (!passed) state.thread = py::none();
        });
        report_pass(self, state, events, state.failed_ahead);
        passed = true;
    } while (more_pending(self, state));
}

// How long the end of the process waits for each merger's threads.
constexpr double kJoinAtExit = 2.0;

// Waits at most kJoinAtExit for `thread` to end. One that is being started at this moment (a
// save that came as the program ends: the merger binds its thread before the start returns)
// cannot be joined before it has started: it is waited for until it has, and then it sees the
// merger closed and ends; one that has not started by then is left.
void join_at_exit(py::handle thread) {
    constexpr double kStep = 0.01;
    for (double waited = 0; waited < kJoinAtExit; waited += kStep) {
        try {
            thread.attr("join")(kJoinAtExit - waited);
            return;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_RuntimeError)) throw;  // not started yet
        }
        pyutil::import_module("time").attr("sleep")(kStep);
    }
}

// Closes the merger and waits a little for its threads to end.
void close_at_exit(py::handle merger) {
    close_merger(merger);
    MergeState& state = state_of(merger);
    for (py::object thread : {state.thread, state.watch_thread})
        if (!thread.is_none()) join_at_exit(thread);
}

// The mergers whose threads may still run when the interpreter ends, held weakly and by
// identity (a merger compares by value). Their threads are daemons, and the interpreter ends a
// daemon thread that takes it back during finalisation by unwinding its stack, which runs the
// C++ frames' destructors without the interpreter: the atexit handler, which runs before that,
// closes them and waits for their threads.
py::handle mergers_to_close() {
    static py::handle mergers = [] {
        py::object live = pyutil::import_module("weakref").attr("WeakValueDictionary")();
        py::cpp_function close_all(
            [live] {
                for (py::handle merger : py::list(live.attr("values")())) close_at_exit(merger);
            },
            py::name("close_event_mergers"));
        pyutil::import_module("atexit").attr("register")(close_all);
        return live.release();
    }();
    return mergers;
}

void ensure_thread(py::handle self) {
    MergeState& state = state_of(self);
    if (!state.thread.is_none()) return;
    mergers_to_close()[py::int_(reinterpret_cast<std::uintptr_t>(self.ptr()))] = self;
    state.thread = pyutil::make_thread(py::object(self.attr("run")), "tolvane-merge", true);
    state.thread.attr("start")();
}

void add(py::handle self, py::handle event) {
    {
        pyutil::LockHold hold(self.attr(name<"lock">()));
        if (pyutil::truth(self.attr("closed"))) return;
        py::str cls = py::type::of(event).attr("__name__");
        utils::log_info(py::str("Enqueuing \"{}\" event").format(cls), event_log_extra(event));
        self.attr(name<"pending">()).attr("insert")(0, event);
        state_of(self).last_added = now();
        doubt_read_ahead(self, event);
        ensure_thread(self);
    }
    interrupt_if_saved_again(self, event);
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
    MergeState& state = state_of(merger);
    if (!state.watch) return;
    pyutil::LockHold hold(state.watch);
    state.watch.attr("notify")();
}

namespace {

py::object make_timed_event(py::module_& m) {
    return pyutil::ClassBuilder(m, "TimedEvent")
        .doc("A file-system event and the wall-clock time at which it was recorded.")
        .field("event", py::str("Any"))
        .field("timestamp", pyutil::import_module("builtins").attr("float"),
               pyutil::FieldOptions{.init = false})
        .def("__post_init__",
             [](py::handle self) {
                 self.attr("timestamp") = pyutil::import_module("time").attr("time")();
             })
        .build_record();
}

py::object make_merger(py::module_& m) {
    py::str any("Any");
    py::object builtins = pyutil::import_module("builtins");
    py::object threading = pyutil::import_module("threading");

    py::object callbacks =
        pyutil::ClassBuilder(m, "Callbacks", py::tuple(), "EventMerger.Callbacks")
            .doc(
                "The owner's callbacks: on_event(event, relevant), and on_pass_end() after "
                "each merge pass when given.")
            .field("on_event", py::str("Callable"))
            .field("on_pass_end", any, py::none())
            .build_record();

    // Made in the module and taken out again: only the merger's field refers to it. Registered
    // once per process, like every pybind11 type.
    if (!py::detail::get_type_info(typeid(MergeState))) {
        py::class_<MergeState>(m, "_MergeState", "The event merger's own state.").def(py::init<>());
        py::delattr(m, "_MergeState");
    }
    py::object state_class = py::type::of<MergeState>();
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
               pyutil::FieldOptions{.init = false, .default_factory = builtins.attr("list")})
        .field("source_index", any)
        .field("lock", any,
               pyutil::FieldOptions{
                   .init = false, .repr = false, .default_value = threading.attr("Lock")()})
        .field(
            "last_contents", any,
            pyutil::FieldOptions{.init = false, .repr = false, .default_factory = contents_factory})
        .field("state", any,
               pyutil::FieldOptions{.init = false, .repr = false, .default_factory = state_class})
        .def_property("thread", [](py::handle self) { return state_of(self).thread; })
        .def("add", &add, py::arg("event"))
        .def("ensure_thread", &ensure_thread)
        .def("join",
             [](py::handle self) {
                 py::object thread = state_of(self).thread;
                 if (thread.is_none()) pyutil::assertion_failed("no merge thread");
                 thread.attr("join")();
             })
        .def("run", &run)
        .def("handle_created", &handle_created, py::arg("events"))
        .def("handle_deleted", &handle_deleted, py::arg("events"))
        .def("handle_modified", &handle_modified, py::arg("events"))
        .build_record();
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
