#include "tolcore/watcher/observer_start.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/switch_interval.hpp"
#include "tolcore/pyutil/threads.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/logger.hpp"
#include "tolcore/watcher/arrival_watch.hpp"
#include "tolcore/watcher/cache_folder_watches.hpp"
#include "tolcore/watcher/fork_wait.hpp"
#include "tolcore/watcher/linked_folders.hpp"
#include "tolcore/watcher/path_filter.hpp"
#include "tolcore/watcher/prompt_moves.hpp"
#include "tolcore/watcher/settled_start.hpp"
#include "tolcore/watcher/watcher_services.hpp"

namespace tolcore::watcher {

namespace {

using pyutil::name;

// The current value of an inotify limit, as text ("?" when it cannot be read).
std::string limit_value(const std::string& sysctl) {
    std::string file = "/proc/sys/fs/inotify/" + sysctl.substr(sysctl.rfind('.') + 1);
    std::ifstream in(file);
    long value = 0;
    if (in >> value) return std::to_string(value);
    return "?";
}

std::string suggestion(const std::string& current) {
    try {
        return std::to_string(std::stol(current) * 4);
    } catch (const std::exception&) {
        return "524288";
    }
}

py::str limit_line(py::handle root, const char* what, const std::string& sysctl) {
    std::string current = limit_value(sysctl);
    return py::str(
               "Cannot watch {} for changes: the system's limit of inotify {} is reached ({} = "
               "{}). Raise it, for example: sudo sysctl {}={}")
        .format(root, what, sysctl, current, sysctl, suggestion(current));
}

// The red line for a root that could not be watched.
py::str problem_line(py::handle root, py::handle globs, const py::error_already_set& error) {
    int code = 0;
    py::object errno_value = error.value().attr("errno");
    if (!errno_value.is_none()) code = errno_value.cast<int>();
    py::str glob_names = py::str(", ").attr("join")(globs);
    if (code == ENOSPC) return limit_line(root, "watches", "fs.inotify.max_user_watches");
    if (code == EMFILE) return limit_line(root, "instances", "fs.inotify.max_user_instances");
    py::object os_path = pyutil::import_module("os").attr("path");
    if (!pyutil::truth(os_path.attr("exists")(root)))
        return py::str(
                   "The folder {} of the watched glob {} does not exist: its files are not "
                   "watched.")
            .format(root, glob_names);
    if (!pyutil::truth(os_path.attr("isdir")(root)))
        return py::str("{} of the watched glob {} is not a folder: its files are not watched.")
            .format(root, glob_names);
    return py::str(
               "Cannot watch {} of the watched glob {} for changes ({}): its files are not "
               "watched.")
        .format(root, glob_names, py::str(error.value()));
}

py::object emitter_of(py::handle observer, py::handle watch) {
    py::object emitters = observer.attr("emitters");
    for (py::handle emitter : emitters)
        if (py::object(emitter.attr("watch")).equal(watch))
            return py::reinterpret_borrow<py::object>(emitter);
    return py::none();
}

// The inotify descriptor that a failed start of the backend opened and left: watchdog's
// Inotify raises from its constructor after inotify_init, so the instance (with the watches it
// added) is reachable only from the failure's frames. Closed, it gives the kernel's instance and
// its watches back.
void close_abandoned_inotify(const py::error_already_set& error) {
    py::object tb = error.trace();
    py::object os = pyutil::import_module("os");
    for (; !tb.is_none(); tb = tb.attr("tb_next")) {
        py::object self = py::dict(tb.attr("tb_frame").attr("f_locals")).attr("get")("self");
        if (!py::hasattr(self, "_inotify_fd") || !py::hasattr(self, "_wd_for_path")) continue;
        try {
            os.attr("close")(self.attr("_inotify_fd"));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) throw;
        }
        return;
    }
}

// Starts one emitter. The backend's recursive walk adds a watch to each folder it lists, and
// fails with ENOENT (or ENOTDIR) when one of them goes away before its watch is added (a build,
// a test run or another process making and removing folders in the project): while the root
// itself is still a folder, that is a race, and the walk is made again a little later, for about
// a second, so that such a burst of folders can pass.
void start_emitter(py::handle emitter, py::handle root) {
    constexpr int kAttempts = 20;
    constexpr double kPauseSeconds = 0.05;
    py::object is_dir = pyutil::import_module("os").attr("path").attr("isdir");
    for (int attempt = 1;; ++attempt) {
        try {
            emitter.attr("start")();
            return;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError) || attempt == kAttempts) throw;
            py::object code = e.value().attr("errno");
            const bool vanished =
                !code.is_none() && (code.cast<int>() == ENOENT || code.cast<int>() == ENOTDIR);
            if (!vanished || !pyutil::truth(is_dir(root))) throw;
            close_abandoned_inotify(e);
        }
        pyutil::import_module("time").attr("sleep")(kPauseSeconds);
    }
}

}  // namespace

void record_watch(py::handle self, py::handle root, py::handle glob, py::handle watch) {
    py::list watches = self.attr(name<"_watches">());
    for (py::handle entry : watches) {
        if (py::object(entry[py::int_(2)]).equal(watch)) {
            py::list(entry[py::int_(1)]).append(py::str("\"{}\"").format(glob));
            return;
        }
    }
    py::list globs;
    globs.append(py::str("\"{}\"").format(glob));
    watches.append(py::make_tuple(root, globs, watch));
}

namespace {

// Starts every recorded watch, then the observer's dispatching thread.
void start_watches(py::handle self, py::handle observer) {
    py::list unwatched;
    for (py::handle entry : py::list(self.attr(name<"_watches">()))) {
        py::object root = entry[py::int_(0)], globs = entry[py::int_(1)],
                   watch = entry[py::int_(2)];
        py::object emitter = emitter_of(observer, watch);
        if (emitter.is_none()) continue;
        try {
            pyutil::keep_from_debugger(emitter);
            start_emitter(emitter, root);
            py::object buffer = py::getattr(emitter, "_inotify", py::none());
            if (!buffer.is_none()) pyutil::keep_from_debugger(buffer);
            unwatch_cache_folders(self, emitter);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) throw;
            observer.attr("unschedule")(watch);
            utils::print_error(problem_line(root, globs, e));
            unwatched.append(utils::anonymize_path(root));
        }
    }
    watch_arrivals(self);
    // The emitters are started: the observer's own start would start them again.
    pyutil::keep_from_debugger(observer);
    pyutil::import_module("threading").attr("Thread").attr("start")(observer);
    if (unwatched.size() > 0) {
        py::dict context;
        context["roots"] = unwatched;
        utils::log_warning(py::str("Not watching"), context);
    }
}

// The folders asked for while the observer was not up, taken from the list in one step.
py::list take_waiting_folders(py::handle filter) {
    py::list waiting = filter.attr(name<"_waiting_folders">());
    py::list taken = pyutil::require_new(PySequence_List(waiting.ptr()));
    waiting.attr("clear")();
    return taken;
}

bool stopping(py::handle filter) {
    pyutil::LockHold hold(filter.attr(name<"_observer_lock">()));
    return pyutil::truth(filter.attr(name<"_stopping">()));
}

// The saves of loaded modules made while the watches were starting, reported as the events
// they would have given.
void report_missed_saves(py::handle self) {
    py::object index = py::getattr(self.attr(name<"core">()), "source_index", py::none());
    if (index.is_none()) return;
    py::object modified = pyutil::import_module("watchdog.events").attr("FileModifiedEvent");
    for (py::handle path : index.attr("changed_files")()) self.attr("dispatch")(modified(path));
}

// watchdog logs what the engine's observer does through the loggers of its modules (each inotify
// event, at debug level), which hand their records on to the root logger: a program that logs at
// debug level (`logging.basicConfig(level=logging.DEBUG)`) would get a line of the engine's for
// each file event, and one that logs to a file of the project a line for each of its own
// writes, without end. Those loggers drop the records made on the engine's threads; what the
// program's own use of watchdog logs passes, as under python3.
void keep_observer_records_out() {
    py::object logging = pyutil::import_module("logging");
    py::object logger_class = logging.attr("Logger");
    py::cpp_function engine_thread_filter(
        [](py::handle) {
            return !pyutil::is_kept_from_debugger(
                pyutil::import_module("threading").attr("current_thread")());
        },
        py::name("engine_thread_filter"));
    py::object loggers = logger_class.attr("manager").attr("loggerDict");
    py::object names = pyutil::require_new(PySequence_List(loggers.ptr()));
    for (py::handle key : names) {
        if (!PyUnicode_Check(key.ptr())) continue;
        std::string logger_name = py::cast<std::string>(key);
        if (logger_name != "watchdog" && logger_name.rfind("watchdog.", 0) != 0) continue;
        py::object logger = pyutil::dict_entry(loggers, key);
        if (logger && py::isinstance(logger, logger_class))
            logger.attr("addFilter")(engine_thread_filter);
    }
}

// The observer's part of the start thread: the observer is made, given the roots' watches and
// the folders asked for meanwhile, and started, unless the watcher was stopped first.
void bring_up(py::handle self) {
    py::object filter = path_filter_of(self);
    py::object observer = make_observer();
    keep_observer_records_out();
    observer.attr("daemon") = true;
    self.attr(name<"observer">()) = observer;
    for (py::handle entry : py::list(filter.attr(name<"_roots">()))) {
        py::object root = entry[py::int_(0)];
        py::object watch =
            observer.attr("schedule")(self, py::str(root), py::arg("recursive") = true);
        record_watch(self, root, entry[py::int_(1)], watch);
    }
    {
        pyutil::LockHold hold(filter.attr(name<"_observer_lock">()));
        if (pyutil::truth(filter.attr(name<"_stopping">()))) return;
        for (py::handle folder : take_waiting_folders(filter))
            record_watch(self, folder, folder,
                         observer.attr("schedule")(self, folder, py::arg("recursive") = false));
    }
    start_watches(self, observer);
    py::list late;
    bool stopped = false;
    {
        pyutil::LockHold hold(filter.attr(name<"_observer_lock">()));
        late = take_waiting_folders(filter);
        stopped = pyutil::truth(filter.attr(name<"_stopping">()));
        filter.attr(name<"observer_ready">()).attr("set")();
    }
    // A stop that came while the watches started found no observer to stop.
    if (stopped) {
        stop_arrival_watch(self);
        observer.attr("stop")();
        return;
    }
    for (py::handle folder : late) schedule_linked_folder(self, folder);
    report_missed_saves(self);
}

// Names the thread that makes a filter's watcher, for the scope of the making.
class MakerMark {
public:
    MakerMark(py::handle filter, py::handle thread)
        : filter_(py::reinterpret_borrow<py::object>(filter)) {
        filter_.attr(name<"_maker">()) = thread;
    }
    ~MakerMark() {
        try {
            filter_.attr(name<"_maker">()) = py::none();
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("ending the making of a watcher");
        }
    }
    MakerMark(const MakerMark&) = delete;
    MakerMark& operator=(const MakerMark&) = delete;

private:
    py::object filter_;
};

void log_start() {
    utils::log_info(py::str("Starting Watchdog"));
}

// Runs `body` on a new start thread; with `stopped`, once the program's start has settled
// (settled_start.hpp), unless `stopped()` answers true first.
void on_start_thread(std::function<void()> body, std::function<bool()> stopped = nullptr) {
    hold_forks_for_start_threads();
    // A thread that waits imports nothing meanwhile: a fork need not wait for it until it ends.
    auto run = stopped ? nullptr : std::make_shared<StartThreadRun>();
    pyutil::start_thread(
        [body = std::move(body), stopped = std::move(stopped), run, start = ProgramStart()] {
            // The imports and watches are many short file operations, each a wait for the
            // interpreter, which a busy program would hold for a whole interval each time; so
            // is each look of the wait for the program's start.
            pyutil::SwitchInterval quick(pyutil::SwitchInterval::at_most,
                                         pyutil::kEngineThreadSwitchInterval);
            // Watchdog's threads, made here, leave the default thread names to the program.
            pyutil::UnnumberedThreads unnumbered;
            if (stopped) {
                start.wait_until_settled(stopped);
                if (stopped()) return;
            }
            auto counted = run ? run : std::make_shared<StartThreadRun>();
            StartThreadRun::Inside inside(*counted);
            services::reported_and_dropped(body);
        },
        "tolvane-watcher-start", /*daemon=*/true);
}

}  // namespace

void init_watcher_start(py::handle filter, py::handle roots, py::handle globs) {
    auto threading = pyutil::import_module("threading");
    filter.attr(name<"watcher">()) = py::none();
    filter.attr(name<"observer_ready">()) = threading.attr("Event")();
    filter.attr(name<"_observer_lock">()) = threading.attr("Lock")();
    filter.attr(name<"_make_lock">()) = threading.attr("Lock")();
    filter.attr(name<"_maker">()) = py::none();
    filter.attr(name<"_stopping">()) = false;
    filter.attr(name<"_process">()) = py::int_(::getpid());
    filter.attr(name<"_waiting_folders">()) = py::list();
    py::list pairs;
    py::list root_list = py::reinterpret_borrow<py::list>(roots);
    py::list glob_list = py::reinterpret_borrow<py::list>(globs);
    for (size_t i = 0; i < root_list.size(); ++i)
        pairs.append(py::make_tuple(root_list[i], glob_list[i]));
    filter.attr(name<"_roots">()) = pairs;
}

void init_observer(py::handle self) {
    self.attr(name<"observer">()) = py::none();
    self.attr(name<"observer_ready">()) = path_filter_of(self).attr(name<"observer_ready">());
    self.attr(name<"_watches">()) = py::list();
    init_arrival_watch(self);
}

void hand_over(py::handle filter, py::handle watcher) {
    pyutil::LockHold hold(filter.attr(name<"_observer_lock">()));
    filter.attr(name<"watcher">()) = watcher;
}

py::object make_watcher(py::handle filter, py::handle make) {
    py::object current = pyutil::import_module("threading").attr("get_ident")();
    // The thread making the watcher holds the lock: asking again from there would wait for good.
    if (py::object(filter.attr(name<"_maker">())).equal(current)) return py::none();
    pyutil::LockHold hold(filter.attr(name<"_make_lock">()));
    py::object watcher = filter.attr(name<"watcher">());
    if (!watcher.is_none()) return watcher;
    MakerMark mark(filter, current);
    make();
    return filter.attr(name<"watcher">());
}

void start_watcher(py::handle filter, py::handle make) {
    py::object kept = py::reinterpret_borrow<py::object>(filter);
    py::object maker = py::reinterpret_borrow<py::object>(make);
    on_start_thread(
        [kept, maker] {
            if (stopping(kept)) return;
            py::object watcher = make_watcher(kept, maker);
            // A stop while the watcher was made: it stays unstarted.
            if (watcher.is_none() || stopping(kept)) return;
            // Watchdog has brought the logging library: the engine's logger is made here, off
            // the program's thread, and takes the records kept until now.
            utils::bring_up_logger();
            log_start();
            bring_up(watcher);
        },
        [kept] { return stopping(kept); });
}

void stop_watcher(py::handle filter) {
    py::object watcher;
    {
        pyutil::LockHold hold(filter.attr(name<"_observer_lock">()));
        filter.attr(name<"_stopping">()) = true;
        watcher = filter.attr(name<"watcher">());
    }
    // A forked child that ends through the interpreter's exit (`os.fork()` and a return, or
    // `sys.exit`) holds a copy of the parent's watcher, whose threads stayed with the parent and
    // whose inotify descriptor it shares: stopping that copy would take the parent's watches away
    // (watchdog removes them as it closes the descriptor), and the parent's later saves would go
    // unseen.
    if (py::int_(::getpid()).not_equal(filter.attr(name<"_process">()))) return;
    if (!watcher.is_none()) watcher.attr("stop")();
}

void start_observer(py::handle self) {
    log_start();
    py::object watcher = py::reinterpret_borrow<py::object>(self);
    on_start_thread([watcher] { bring_up(watcher); });
}

bool wait_for_observer(py::handle filter, py::handle folder) {
    pyutil::LockHold hold(filter.attr(name<"_observer_lock">()));
    if (pyutil::truth(filter.attr(name<"observer_ready">()).attr("is_set")())) return false;
    filter.attr(name<"_waiting_folders">()).attr("append")(folder);
    return true;
}

void stop_observer(py::handle self) {
    py::object filter = path_filter_of(self);
    {
        pyutil::LockHold hold(filter.attr(name<"_observer_lock">()));
        filter.attr(name<"_stopping">()) = true;
        if (!pyutil::truth(filter.attr(name<"observer_ready">()).attr("is_set")())) return;
    }
    stop_arrival_watch(self);
    self.attr(name<"observer">()).attr("stop")();
}

}  // namespace tolcore::watcher
