#include "tolcore/utils/logger.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/fastcall.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/utils/common.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/log_handlers.hpp"
#include "tolcore/utils/log_methods.hpp"
#include "tolcore/utils/log_record.hpp"
#include "tolcore/utils/named_logger.hpp"
#include "tolcore/utils/package.hpp"
#include "tolcore/utils/platform.hpp"
#include "tolcore/utils/runtime_services.hpp"
#include "tolcore/utils/signals.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolcore::utils {

namespace {

// Records kept beyond this many make the logger: what waits for it stays bounded.
constexpr size_t kMaxWaitingRecords = 1000;

// What one logger module keeps beside its namespace. Deliberately leaked, with strong
// references: it lives as long as the interpreter.
struct LoggerModule {
    PyObject* module = nullptr;
    PyObject* load_stderr = nullptr;  // sys.stderr when the module was made (maybe None)
    PyObject* start_time = nullptr;   // time.time() then
    // Made on first use; the engine uses these, whatever the module binds under their names.
    PyObject* named_logger_class = nullptr;
    // The shared logger once it has every record kept before it; from then on records go to it.
    PyObject* shared = nullptr;

    // The making of the shared logger. Records logged before it exists wait in `waiting`, in
    // the order they were kept; the thread that makes it (`maker`) hands them over and only
    // then publishes it, so a record kept meanwhile, on any thread, still comes after the
    // earlier ones. `lock` guards these and `shared`. It is taken only with the GIL held and
    // nothing runs Python code while holding it, so it is never held for long, and a fork
    // (made with the GIL held) never copies it held.
    std::mutex lock;
    std::vector<KeptRecord> waiting;
    unsigned long maker = 0;         // the thread making the logger now, 0 when none
    pid_t maker_process = 0;         // its process: a forked child has no such thread
    PyObject* new_logger = nullptr;  // made, while its records are being handed over
};

// The logger module of the package initialisation that ran last.
LoggerModule* current = nullptr;

// Set when the run's registration has ended without a registered run: no record of this
// process will be uploaded, so no logger keeps records for an upload from then on.
std::atomic<bool> uploads_ended{false};

py::module_ module_of(const LoggerModule& s) {
    return py::reinterpret_borrow<py::module_>(s.module);
}

// The object in `slot`, made with `make` and bound under `name` when it does not exist yet.
// Making runs Python code: an object that another thread made meanwhile wins.
py::handle made(LoggerModule& s, PyObject* LoggerModule::*slot, const char* name,
                py::object (*make)(LoggerModule&)) {
    if (!(s.*slot)) {
        py::object value = make(s);
        if (!(s.*slot)) s.*slot = value.release().ptr();
        py::module_ m = module_of(s);
        pyutil::bind_made_attribute(m, name, s.*slot);
    }
    return s.*slot;
}

// --- the facade ------------------------------------------------------------------------------

void init_logger(py::object self, py::object inner_class, py::object handler_class,
                 py::object formatter_class) {
    auto logging = pyutil::import_module("logging");
    self.attr("buffered_handler") = py::none();
    self.attr("stream_handler") = py::none();
    self.attr("flush_thread") = py::none();
    self.attr("min_level") = logging.attr("DEBUG");
    register_signal_handler(self.attr("on_signal"), platform_module().attr("HANDLED_SIGNALS"), 10);
    py::object inner = inner_class();
    inner.attr("propagate") = false;
    self.attr("inner_logger") = inner;
    logging.attr("addLevelName")(log_level_of(Severity::msg), "MSG");
    if (runtime_services::ordinary_run() && !uploads_ended.load()) {
        py::object upload = handler_class();
        self.attr("buffered_handler") = upload;
        inner.attr("addHandler")(upload);
    }
    py::object console = logging.attr("StreamHandler")();
    self.attr("stream_handler") = console;
    console.attr("setFormatter")(formatter_class());
    inner.attr("addHandler")(console);
    py::object context = runtime_services::test_context();
    py::object log_file = context.attr("hooks").attr("log_file");
    if (!log_file.is_none()) {
        py::object file = logging.attr("FileHandler")(log_file, py::arg("delay") = false);
        file.attr("setFormatter")(formatter_class());
        inner.attr("addHandler")(file);
    }
    bool debug = pyutil::truth(runtime_services::test_context().attr("debug_logging"));
    self.attr("set_level")(debug ? logging.attr("DEBUG") : logging.attr("INFO"));
}

py::object set_level(py::object self, py::object min_level) {
    self.attr("min_level") = min_level;
    self.attr("inner_logger").attr("setLevel")(min_level);
    py::object console = self.attr("stream_handler");
    if (!console.is_none()) {
        bool follow = pyutil::truth(runtime_services::test_context().attr("console_logging"));
        auto logging = pyutil::import_module("logging");
        // One step above the highest level: the console passes nothing.
        console.attr("setLevel")(
            follow ? min_level : py::object(py::object(logging.attr("CRITICAL")) + py::int_(10)));
    }
    return py::none();
}

// The upload handler leaves the logger with the records it was keeping, which nothing would send.
py::object end_logger_uploads(py::object self) {
    py::object upload = self.attr("buffered_handler");
    if (upload.is_none()) return py::none();
    self.attr("buffered_handler") = py::none();
    self.attr("inner_logger").attr("removeHandler")(upload);
    upload.attr("buffer").attr("clear")();
    return py::none();
}

py::object flush_logger(py::object self, py::object wait) {
    py::object upload = self.attr("buffered_handler");
    if (!upload.is_none()) upload.attr("flush")(wait);
    py::object console = self.attr("stream_handler");
    if (console.is_none()) return py::none();
    // A standard error that cannot take what it holds (its reader went away, the program closed
    // it) keeps it: the flush never hands the program an error of the engine's stream, also
    // when it runs on the program's main thread for a signal.
    try {
        console.attr("flush")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError) && !e.matches(PyExc_ValueError)) throw;
    }
    return py::none();
}

// The background flush thread's body. Its sleep is made with no C++ object alive on this frame:
// a daemon thread that wakes while the interpreter finalises is ended by the thread library's
// forced unwind (CPython 3.11), which would run such objects' destructors without the
// interpreter. The slot is cleared however the flush ends, so one failure does not stop later
// flushes.
PyObject* flush_in_background(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
    PyObject* self = nullptr;
    if (!pyutil::bind_arguments("flush_in_background", args, nargs, kwnames, {"self"}, 1, &self))
        return nullptr;
    PyObject* pause = pyutil::fast_call(
        [] { return py::object(pyutil::import_module("time").attr("sleep")).release().ptr(); });
    PyObject* delay = pause ? pyutil::fast_call([] {
        py::object limits = runtime_services::test_context().attr("limits");
        return py::object(limits.attr("log_flush_delay")).release().ptr();
    })
                            : nullptr;
    PyObject* slept = delay ? PyObject_CallOneArg(pause, delay) : nullptr;
    Py_XDECREF(delay);
    Py_XDECREF(pause);
    return pyutil::fast_call([&]() -> PyObject* {
        py::handle logger(self);
        try {
            if (!slept) throw py::error_already_set();
            Py_DECREF(slept);
            logger.attr("flush")(true);
        } catch (abi::__forced_unwind&) {
            throw;  // the interpreter is gone: nothing of it may be touched
        } catch (...) {
            logger.attr("flush_thread") = py::none();
            throw;
        }
        logger.attr("flush_thread") = py::none();
        return py::none().release().ptr();
    });
}

void print_text(py::handle msg, bool in_red) {
    if (in_red)
        print_error(msg);
    else
        print_notice(msg);
}

py::object make_named_logger(LoggerModule& s) {
    py::module_ m = module_of(s);
    return make_named_logger_class(m);
}

py::object make_logger_class(py::module_& m, LoggerModule* s) {
    py::object inner_class = m.attr("InnerLogger");
    py::object handler_class = m.attr("BufferedHandler");
    py::object formatter_class = m.attr("LogFormatter");
    pyutil::ClassBuilder b(m, "Logger");
    b.doc("The engine's logging facade: a message and named fields per record.")
        .def("__init__",
             [=](py::object self) {
                 init_logger(self, inner_class, handler_class, formatter_class);
             })
        .attr("flush_in_background",
              pyutil::fast_method(m, "flush_in_background", &flush_in_background,
                                  "The background flush thread's body: a sleep, then a flush."))
        .def("set_level", &set_level, py::arg("min_level"))
        .def(
            "get_child",
            [s](py::object self, py::object name) {
                py::handle cls =
                    made(*s, &LoggerModule::named_logger_class, "NamedLogger", &make_named_logger);
                return cls(name, self);
            },
            py::arg("name"))
        .def(
            "on_signal", [](py::object self, py::object, py::object) { self.attr("shutdown")(); },
            py::arg("signum"), py::arg("frame"))
        .def("shutdown",
             [](py::object self) {
                 self.attr("flush")(true);
                 self.attr("stop")();
             })
        .def(
            "message",
            [](py::object self, py::object msg, py::object context, py::object in_red) {
                print_text(msg, pyutil::truth(in_red));
                log_record(self, log_level_of(Severity::msg), msg, context, false,
                           python_call_site());
            },
            py::arg("msg"), py::arg("context") = py::none(), py::arg("print_error") = false)
        .def("flush", &flush_logger, py::arg("wait") = false)
        .def("end_uploads", &end_logger_uploads)
        .def("stop", [](py::object) { return py::none(); });
    add_log_methods(b, m);
    return b.build();
}

py::object make_inner_logger_class(py::module_& m) {
    py::object base = pyutil::import_module("logging").attr("Logger");
    return pyutil::ClassBuilder(m, "InnerLogger", py::make_tuple(base))
        .doc("The facade's own logging logger; records name the facade's caller.")
        .def("__init__", [base](py::object self) { base.attr("__init__")(self, "tolvane"); })
        .def("findCaller", &find_caller, py::arg("stack_info") = false)
        .build();
}

// The shared instance, as if made when the module was: its console writes to that moment's
// standard error (which may since have become a filtering proxy of an engine scope).
py::object make_shared_logger(LoggerModule& s) {
    py::object instance = module_of(s).attr("Logger")();
    py::object console = instance.attr("stream_handler");
    if (!console.is_none() && s.load_stderr != Py_None)
        console.attr("setStream")(py::handle(s.load_stderr));
    return instance;
}

py::object make_class(LoggerModule& s, py::module_& m, std::string_view name) {
    if (name == "InnerLogger") return make_inner_logger_class(m);
    if (name == "RecordSender") return make_record_sender_class(m);
    if (name == "BufferedHandler") return make_buffered_handler_class(m);
    if (name == "LogFormatter") return make_log_formatter_class(m, s.start_time);
    if (name == "Logger") return make_logger_class(m, &s);
    return py::reinterpret_borrow<py::object>(
        made(s, &LoggerModule::named_logger_class, "NamedLogger", &make_named_logger));
}

// What the test context says of the logger a run makes: which records it keeps and who takes
// them. Read afresh at each question, as a harness may change its answers.
struct StartRule {
    Severity start_level = Severity::info;
    bool uploads = false;   // an upload handler (takes every level)
    bool console = false;   // a console that follows the level
    bool log_file = false;  // a log file (takes every level)

    static StartRule now() {
        StartRule rule;
        py::object context = runtime_services::test_context();
        rule.start_level = runtime_services::debug_logging() ? Severity::debug : Severity::info;
        rule.uploads = runtime_services::ordinary_run() && !uploads_ended.load();
        rule.console = pyutil::truth(context.attr("console_logging"));
        rule.log_file = !py::object(context.attr("hooks").attr("log_file")).is_none();
        return rule;
    }
    // An ordinary run whose records reach nobody at once keeps them until the logger exists:
    // the logging library need not come up on the program's thread for them.
    bool records_wait() const { return uploads && !console && !log_file; }
    // The same question as info_is_taken's, of the handlers a logger made now would have.
    bool taken(Severity severity) const {
        return severity >= start_level && (uploads || console || log_file);
    }
};

// Clears the maker however the making ends.
class MakingClaim {
public:
    explicit MakingClaim(LoggerModule& s) : s_(s) {}
    ~MakingClaim() {
        std::lock_guard<std::mutex> hold(s_.lock);
        s_.maker = 0;
    }
    MakingClaim(const MakingClaim&) = delete;
    MakingClaim& operator=(const MakingClaim&) = delete;

private:
    LoggerModule& s_;
};

// Hands the waiting records to the logger made, oldest first, until none waits, then makes it
// the shared one. A record whose hand-over fails raises, as its log call would have; those after
// it keep their place for the next making.
void hand_over_waiting(LoggerModule& s) {
    py::handle logger = s.new_logger;
    for (;;) {
        std::vector<KeptRecord> batch;
        {
            std::lock_guard<std::mutex> hold(s.lock);
            if (s.waiting.empty()) {
                s.shared = s.new_logger;
                return;
            }
            batch.swap(s.waiting);
        }
        for (auto it = batch.begin(); it != batch.end(); ++it) {
            try {
                hand_over_record(logger, *it);
            } catch (...) {
                std::lock_guard<std::mutex> hold(s.lock);
                s.waiting.insert(s.waiting.begin(), std::make_move_iterator(it + 1),
                                 std::make_move_iterator(batch.end()));
                throw;
            }
        }
    }
}

// The shared logger, made now and handed the waiting records when it does not exist yet; a
// making under way on another thread is waited for. On the thread that is making it (the making
// logs, or reads the module's names), the logger made so far: null until its construction ends.
py::handle bring_up(LoggerModule& s) {
    const unsigned long me = PyThread_get_thread_ident();
    const pid_t process = getpid();
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(s.lock);
            // A making that a fork interrupted has nobody to end it in the child.
            if (s.maker && s.maker_process != process) s.maker = 0;
            if (s.shared) return s.shared;
            if (s.maker == me) return s.new_logger;
            if (!s.maker) {
                s.maker = me;
                s.maker_process = process;
                break;
            }
        }
        // Another thread is making it, which takes milliseconds.
        py::gil_scoped_release released;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    MakingClaim claim(s);
    if (!s.new_logger) s.new_logger = make_shared_logger(s).release().ptr();
    // The module binds it under `logger` on that name's first read.
    hand_over_waiting(s);
    // Uploads that ended while it was made.
    if (uploads_ended.load()) end_logger_uploads(py::reinterpret_borrow<py::object>(s.shared));
    return s.shared;
}

py::handle shared_logger() {
    if (!current) logger_module();
    if (current->shared) return current->shared;
    py::handle logger = bring_up(*current);
    if (!logger) pyutil::raise(PyExc_RuntimeError, "the engine logger is used while it is made");
    return logger;
}

// Keeps a record logged from C++ while the shared logger does not exist yet and this run's
// records wait for it (or drops it, below the level the logger will have); false when it goes
// to the logger now. On the thread making the logger every record waits: it comes after the
// ones before it.
bool kept(LoggerModule& s, Severity severity, py::handle msg, py::handle context, bool exc_info,
          const CallSite& site) {
    if (s.shared) return false;
    bool making_here;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.shared) return false;
        making_here = s.maker == PyThread_get_thread_ident();
    }
    if (!making_here) {
        StartRule rule = StartRule::now();
        // Nobody would take it: the logger need not come up for it.
        if (!rule.taken(severity)) return true;
        if (!rule.records_wait()) return false;
    }
    KeptRecord record = keep_record(severity, msg, context, exc_info, site);
    size_t count;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        // Published while the record was taken: it goes to the logger after all kept before.
        if (s.shared) return false;
        s.waiting.push_back(std::move(record));
        count = s.waiting.size();
    }
    if (count > kMaxWaitingRecords && !making_here) bring_up(s);
    return true;
}

void log_at(Severity severity, py::handle msg, py::handle context, bool exc_info,
            const Where& where) {
    if (!current) logger_module();
    CallSite site = cpp_call_site(where);
    if (kept(*current, severity, msg, context, exc_info, site)) return;
    log_record(shared_logger(), log_level_of(severity), msg, context, exc_info, site);
}

// Any read of the module's names is a first use: the shared logger comes up with the name (on
// the thread making it, the name alone: the making reads the classes).
py::object make_attribute(LoggerModule& s, py::module_& m, std::string_view name) {
    if (name == "logger") return py::reinterpret_borrow<py::object>(shared_logger());
    py::object value = pyutil::bind_made_attribute(m, name, make_class(s, m, name));
    bring_up(s);
    return value;
}

void body(py::module_& m) {
    reset_log_levels();
    auto* s = new LoggerModule();
    s->module = m.inc_ref().ptr();
    PyObject* stderr_now = PySys_GetObject("stderr");
    s->load_stderr = py::handle(stderr_now ? stderr_now : Py_None).inc_ref().ptr();
    s->start_time = pyutil::import_module("time").attr("time")().release().ptr();
    current = s;
    const std::vector<std::string> names{"InnerLogger",  "RecordSender", "BufferedHandler",
                                         "LogFormatter", "NamedLogger",  "Logger",
                                         "logger"};
    pyutil::lazy_attributes(m, names, [s](py::module_& m, std::string_view name) {
        return make_attribute(*s, m, name);
    });
    // A star import reads __all__ and then each name, which makes the ones not made yet; without
    // it, the import would copy only what the module's dict holds already.
    py::list all;
    for (const auto& name : names) all.append(name);
    m.attr("__all__") = all;
}

}  // namespace

py::module_ logger_module() {
    utils_package();
    return pyutil::submodule("utils.logger_module", &body);
}

py::object logger() {
    return py::reinterpret_borrow<py::object>(shared_logger());
}

void bring_up_logger() {
    if (!current) logger_module();
    bring_up(*current);
}

py::object child_logger(py::handle name) {
    if (!current) logger_module();
    if (current->shared) return logger().attr("get_child")(name);
    py::handle cls =
        made(*current, &LoggerModule::named_logger_class, "NamedLogger", &make_named_logger);
    return make_pending_child(cls, name);
}

void hand_over_waiting_records() {
    if (!current) return;
    bool any;
    {
        std::lock_guard<std::mutex> hold(current->lock);
        any = !current->waiting.empty();
    }
    if (any && runtime_services::run_registered()) bring_up(*current);
}

bool logger_is_made() {
    if (!current) return false;
    std::lock_guard<std::mutex> hold(current->lock);
    return current->shared != nullptr;
}

void log_at_level(Severity severity, py::handle msg, py::object context, bool exc_info,
                  Where where) {
    log_at(severity, msg, context, exc_info, where);
}
void log_debug(py::handle msg, py::object context, Where where) {
    log_at(Severity::debug, msg, context, false, where);
}
void log_info(py::handle msg, py::object context, Where where) {
    log_at(Severity::info, msg, context, false, where);
}
bool passes_level(Severity severity) {
    if (!current) logger_module();
    // Before the logger exists its level is the start level, debug or info: asked at each
    // module the program imports, so without the rest of the start rule.
    if (!current->shared)
        return severity >= (runtime_services::debug_logging() ? Severity::debug : Severity::info);
    return !below_level(current->shared, log_level_of(severity));
}

void end_uploads() {
    uploads_ended = true;
    if (!current) return;
    py::handle logger;
    {
        std::lock_guard<std::mutex> hold(current->lock);
        logger = current->shared;
    }
    if (logger) end_logger_uploads(py::reinterpret_borrow<py::object>(logger));
}

bool info_is_taken() {
    if (!current) logger_module();
    if (!current->shared) return StartRule::now().taken(Severity::info);
    return level_is_taken(current->shared, log_level_of(Severity::info));
}
void log_warning(py::handle msg, py::object context, bool exc_info, Where where) {
    log_at(Severity::warning, msg, context, exc_info, where);
}
void log_error(py::handle msg, py::object context, bool exc_info, Where where) {
    log_at(Severity::error, msg, context, exc_info, where);
}
void log_critical(py::handle msg, py::object context, bool exc_info, Where where) {
    log_at(Severity::critical, msg, context, exc_info, where);
}
void log_message(py::handle msg, py::object context, bool in_red, Where where) {
    log_message(msg, msg, std::move(context), in_red, where);
}

void log_message(py::handle shown, py::handle recorded, py::object context, bool in_red,
                 Where where) {
    print_text(shown, in_red);
    log_at(Severity::msg, recorded, context, false, where);
}

}  // namespace tolcore::utils
