#include "tolcore/utils/logger.hpp"

#include "tolcore/api/enums.hpp"
#include "tolcore/diagnostics/test_context.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/fastcall.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/common.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/log_handlers.hpp"
#include "tolcore/utils/package.hpp"
#include "tolcore/utils/platform.hpp"
#include "tolcore/utils/signals.hpp"

#include <frameobject.h>

#include <cstring>
#include <string>

namespace tolcore::utils {

namespace {

// Who called the facade: a Python frame (borrowed; it runs the call, so it outlives it) or a
// C++ source location. Set for the inner logger's record building on this thread.
struct CallSite {
    PyObject* frame = nullptr;
    const char* file = nullptr;
    unsigned line = 0;
    const char* function = nullptr;
};

thread_local const CallSite* current_site = nullptr;

class SiteGuard {
public:
    explicit SiteGuard(const CallSite* site) : saved_(current_site) { current_site = site; }
    ~SiteGuard() { current_site = saved_; }
    SiteGuard(const SiteGuard&) = delete;
    SiteGuard& operator=(const SiteGuard&) = delete;

private:
    const CallSite* saved_;
};

// The shared logger and the level members, made with the module (leaked: they live as long as
// the interpreter).
PyObject* shared_logger = nullptr;
enum Level { DEBUG, INFO, MSG, WARNING, ERROR, CRITICAL, LEVEL_COUNT };
PyObject* levels[LEVEL_COUNT] = {};
constexpr const char* kLevelNames[LEVEL_COUNT] = {"DEBUG",   "INFO",  "MSG",
                                                  "WARNING", "ERROR", "CRITICAL"};

py::handle level(Level which) {
    return levels[which];
}

CallSite python_site() {
    return CallSite{reinterpret_cast<PyObject*>(PyEval_GetFrame())};
}

CallSite cpp_site(const Where& where) {
    // Source paths as built; from "tolcore/" on they name the engine's own file.
    const char* file = where.file_name();
    if (const char* at = std::strstr(file, "tolcore/")) file = at;
    return CallSite{nullptr, file, where.line(), where.function_name()};
}

py::object ascii_only(py::handle msg) {
    if (PyUnicode_Check(msg.ptr()) && PyUnicode_IS_ASCII(msg.ptr()))
        return py::reinterpret_borrow<py::object>(msg);
    return msg.attr("encode")("ascii", "ignore").attr("decode")("ascii");
}

void start_background_flush(py::handle self) {
    py::object thread = py::module_::import("threading")
                            .attr("Thread")(py::arg("target") = self.attr("flush_in_background"));
    self.attr("flush_thread") = thread;
    thread.attr("daemon") = true;
    thread.attr("start")();
}

// The exception's type as the record shows it: built-in types by their own name, every other
// type (the project's, a library's) by its alias.
std::string type_text(py::handle type) {
    py::object module = py::getattr(type, "__module__", py::none());
    py::str name = py::getattr(type, "__qualname__", py::str("?"));
    if (module.is_none() || py::str(module).equal(py::str("builtins"))) return name;
    return std::string(anonymize_dotted(module)) + "." + std::string(anonymize_name(name));
}

void traceback_lines(py::handle te, std::string& out) {
    py::object cause = te.attr("__cause__");
    py::object context = te.attr("__context__");
    if (!cause.is_none()) {
        traceback_lines(cause, out);
        out += "\nThe above exception was the direct cause of the following exception:\n\n";
    } else if (!context.is_none() && !py::bool_(te.attr("__suppress_context__"))) {
        traceback_lines(context, out);
        out += "\nDuring handling of the above exception, another exception occurred:\n\n";
    }
    py::object stack = te.attr("stack");
    if (py::len(stack) > 0) {
        out += "Traceback (most recent call last):\n";
        for (py::handle frame : stack) {
            out += "  File '" + std::string(anonymize_path(frame.attr("filename"))) + "', line " +
                   std::string(py::str(frame.attr("lineno"))) + ", in " +
                   std::string(anonymize_name(frame.attr("name"))) + "\n";
        }
    }
    out += type_text(te.attr("exc_type")) + "\n";
}

// The "traceback" field of a record: the exception being handled as the interpreter shows it,
// but with aliases for paths and names and without source lines or exception messages, which
// may hold secrets (records leave the machine).
py::str record_traceback() {
    py::module_ sys = py::module_::import("sys");
    py::tuple info = sys.attr("exc_info")();
    if (info[0].is_none()) return py::str("NoneType: None\n");
    py::object te =
        py::module_::import("traceback")
            .attr("TracebackException")(info[0], info[1], info[2], py::arg("lookup_lines") = false);
    std::string out;
    traceback_lines(te, out);
    return py::str(out);
}

void log_impl(py::handle self, py::handle lvl, py::handle msg, py::handle context, bool exc_info,
              const CallSite& site) {
    static PyObject* min_level_name = PyUnicode_InternFromString("min_level");
    py::object min_level =
        py::reinterpret_steal<py::object>(PyObject_GetAttr(self.ptr(), min_level_name));
    if (!min_level) throw py::error_already_set();
    int below = PyObject_RichCompareBool(lvl.ptr(), min_level.ptr(), Py_LT);
    if (below < 0) throw py::error_already_set();
    if (below) return;

    py::object data = (context.is_none() || py::len(context) == 0)
                          ? py::object(py::dict())
                          : py::reinterpret_borrow<py::object>(context);
    if (exc_info) data[py::str("traceback")] = record_traceback();
    py::object inner = self.attr("inner_logger");
    if (!inner.is_none()) {
        py::dict extra;
        extra["data"] = data;
        SiteGuard guard(&site);
        inner.attr("log")(lvl, ascii_only(msg), py::arg("extra") = extra);
    }
    if (py::object(self.attr("flush_thread")).is_none() && diagnostics::ordinary_run())
        start_background_flush(self);
}

py::object stack_text(PyObject* frame) {
    auto io = py::module_::import("io");
    py::object buffer = io.attr("StringIO")();
    buffer.attr("write")("Stack (most recent call last):\n");
    py::module_::import("traceback")
        .attr("print_stack")(py::handle(frame ? frame : Py_None), py::arg("file") = buffer);
    py::str text = buffer.attr("getvalue")();
    buffer.attr("close")();
    if (text.attr("endswith")("\n").cast<bool>()) return text[py::slice(0, -1, 1)];
    return text;
}

// The record names the facade's caller; frames of the logging library itself are passed over.
py::object find_caller(py::object, py::object stack_info, py::args, py::kwargs) {
    const CallSite* site = current_site;
    bool with_stack = py::bool_(stack_info);
    if (site && site->file) {
        PyObject* innermost = reinterpret_cast<PyObject*>(PyEval_GetFrame());
        return py::make_tuple(site->file, site->line, site->function,
                              with_stack ? stack_text(innermost) : py::object(py::none()));
    }
    auto logging = py::module_::import("logging");
    py::object srcfile = logging.attr("_srcfile");
    py::object normcase = py::module_::import("os.path").attr("normcase");
    PyObject* start = site ? site->frame : reinterpret_cast<PyObject*>(PyEval_GetFrame());
    py::object frame = start ? py::reinterpret_borrow<py::object>(start) : py::object(py::none());
    while (!frame.is_none()) {
        py::object code = frame.attr("f_code");
        if (normcase(code.attr("co_filename")).equal(srcfile)) {
            frame = frame.attr("f_back");
            continue;
        }
        return py::make_tuple(code.attr("co_filename"), frame.attr("f_lineno"),
                              code.attr("co_name"),
                              with_stack ? stack_text(frame.ptr()) : py::object(py::none()));
    }
    return py::make_tuple("(unknown file)", 0, "(unknown function)", py::none());
}

py::object set_level(py::object self, py::object min_level) {
    self.attr("min_level") = min_level;
    self.attr("inner_logger").attr("setLevel")(min_level);
    py::object console = self.attr("stream_handler");
    if (!console.is_none()) {
        bool follow = py::bool_(diagnostics::test_context().attr("console_logging"));
        auto logging = py::module_::import("logging");
        // One step above the highest level: the console passes nothing.
        console.attr("setLevel")(
            follow ? min_level : py::object(py::object(logging.attr("CRITICAL")) + py::int_(10)));
    }
    return py::none();
}

py::object flush(py::object self, py::object wait) {
    py::object upload = self.attr("buffered_handler");
    if (!upload.is_none()) upload.attr("flush")(wait);
    py::object console = self.attr("stream_handler");
    if (!console.is_none()) console.attr("flush")();
    return py::none();
}

py::object flush_in_background(py::object self) {
    // The slot is cleared however the flush ends, so one failure does not stop later flushes.
    try {
        sleep(diagnostics::test_context().attr("limits").attr("log_flush_delay"));
        self.attr("flush")(true);
    } catch (...) {
        self.attr("flush_thread") = py::none();
        throw;
    }
    self.attr("flush_thread") = py::none();
    return py::none();
}

void construct(py::object self, py::object inner_class, py::object handler_class,
               py::object formatter_class) {
    auto logging = py::module_::import("logging");
    self.attr("buffered_handler") = py::none();
    self.attr("stream_handler") = py::none();
    self.attr("flush_thread") = py::none();
    self.attr("min_level") = logging.attr("DEBUG");
    register_signal_handler(self.attr("on_signal"), platform_module().attr("HANDLED_SIGNALS"), 10);
    py::object inner = inner_class();
    inner.attr("propagate") = false;
    self.attr("inner_logger") = inner;
    logging.attr("addLevelName")(level(MSG), "MSG");
    if (diagnostics::ordinary_run()) {
        py::object upload = handler_class();
        self.attr("buffered_handler") = upload;
        inner.attr("addHandler")(upload);
    }
    py::object console = logging.attr("StreamHandler")();
    self.attr("stream_handler") = console;
    console.attr("setFormatter")(formatter_class());
    inner.attr("addHandler")(console);
    py::object log_file = diagnostics::test_context().attr("hooks").attr("log_file");
    if (!log_file.is_none()) {
        py::object file = logging.attr("FileHandler")(log_file, py::arg("delay") = false);
        file.attr("setFormatter")(formatter_class());
        inner.attr("addHandler")(file);
    }
    bool debug = py::bool_(diagnostics::test_context().attr("debug_logging"));
    self.attr("set_level")(debug ? logging.attr("DEBUG") : logging.attr("INFO"));
}

void print_text(py::handle msg, bool in_red) {
    if (in_red)
        print_error(msg);
    else
        py::module_::import("builtins").attr("print")(msg);
}

void make_inner_logger(py::module_& m) {
    py::object base = py::module_::import("logging").attr("Logger");
    pyutil::ClassBuilder(m, "InnerLogger", py::make_tuple(base))
        .doc("The facade's own logging logger; records name the facade's caller.")
        .def("__init__", [base](py::object self) { base.attr("__init__")(self, "tolvane"); })
        .def("findCaller", &find_caller, py::arg("stack_info") = false)
        .build_into_module();
}

py::object make_named_logger(py::module_& m) {
    auto any = py::module_::import("typing").attr("Any");
    auto forward = [](const char* op) {
        return [op](py::object self, py::object msg, py::object context) {
            self.attr("logger").attr(op)(self.attr("prefixed")(msg), context);
            return py::none();
        };
    };
    auto forward_exc = [](const char* op) {
        return [op](py::object self, py::object msg, py::object context, py::object exc_info) {
            self.attr("logger").attr(op)(self.attr("prefixed")(msg), context,
                                         py::arg("exc_info") = exc_info);
            return py::none();
        };
    };
    return pyutil::ClassBuilder(m, "NamedLogger")
        .doc(
            "A component's logger: the shared logger with the component's name before each "
            "message.")
        .field("name", any)
        .field("logger", any)
        .def("debug", forward("debug"), py::arg("msg"), py::arg("context") = py::none())
        .def("info", forward("info"), py::arg("msg"), py::arg("context") = py::none())
        .def("warning", forward_exc("warning"), py::arg("msg"), py::arg("context") = py::none(),
             py::arg("exc_info") = false)
        .def("error", forward_exc("error"), py::arg("msg"), py::arg("context") = py::none(),
             py::arg("exc_info") = false)
        .def(
            "prefixed",
            [](py::object self, py::object msg) {
                return py::str("(") + py::str(self.attr("name")) + py::str(") ") + py::str(msg);
            },
            py::arg("msg"))
        .build_dataclass();
}

// NamedLogger is a dataclass, which costs more to make than the rest of the module: it is made
// when first asked for, by a child logger or through the module's __getattr__, and bound in the
// module then. Deliberately leaked, like the module and the class.
struct LazyNamedLogger {
    PyObject* module = nullptr;  // strong reference
    PyObject* cls = nullptr;     // strong reference, nullptr until made
};

py::object named_logger_class(LazyNamedLogger& lazy) {
    if (lazy.cls) return py::reinterpret_borrow<py::object>(lazy.cls);
    py::module_ m = py::reinterpret_borrow<py::module_>(lazy.module);
    py::object cls = make_named_logger(m);
    if (lazy.cls) return py::reinterpret_borrow<py::object>(lazy.cls);  // made meanwhile
    lazy.cls = cls.inc_ref().ptr();
    if (!PyDict_SetDefault(PyModule_GetDict(lazy.module), py::str("NamedLogger").ptr(), cls.ptr()))
        throw py::error_already_set();
    return cls;
}

py::object module_getattr(LazyNamedLogger& lazy, py::str name) {
    if (!lazy.cls && name.equal(py::str("NamedLogger"))) return named_logger_class(lazy);
    py::object module_name = py::getattr(lazy.module, "__name__", py::none());
    PyErr_Format(PyExc_AttributeError, "module '%S' has no attribute '%U'", module_name.ptr(),
                 name.ptr());
    throw py::error_already_set();
}

py::list module_dir(const LazyNamedLogger& lazy) {
    py::list names(py::reinterpret_borrow<py::dict>(PyModule_GetDict(lazy.module)));
    if (!lazy.cls) names.append("NamedLogger");
    return names;
}

bool truth_of(PyObject* value) {
    if (!value) return false;
    int truth = PyObject_IsTrue(value);
    if (truth < 0) throw py::error_already_set();
    return truth;
}

// The level operations and `log` are called everywhere, mostly below the level: they bind their
// arguments by hand and reach the level check first.
template <Level which>
PyObject* level_method(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    constexpr bool with_exc = which >= WARNING;
    PyObject* a[4] = {};
    bool bound = with_exc ? pyutil::bind_arguments(kLevelNames[which], args, nargs, kwnames,
                                                   {"self", "msg", "context", "exc_info"}, 2, a)
                          : pyutil::bind_arguments(kLevelNames[which], args, nargs, kwnames,
                                                   {"self", "msg", "context"}, 2, a);
    if (!bound) return nullptr;
    try {
        log_impl(a[0], level(which), a[1], a[2] ? a[2] : Py_None, with_exc && truth_of(a[3]),
                 python_site());
    } catch (...) {
        pyutil::set_error_from_current_exception();
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* log_method(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[5] = {};
    if (!pyutil::bind_arguments("log", args, nargs, kwnames,
                                {"self", "level", "msg", "context", "exc_info"}, 3, a))
        return nullptr;
    try {
        log_impl(a[0], a[1], a[2], a[3] ? a[3] : Py_None, truth_of(a[4]), python_site());
    } catch (...) {
        pyutil::set_error_from_current_exception();
        return nullptr;
    }
    Py_RETURN_NONE;
}

void make_logger(py::module_& m, LazyNamedLogger* named) {
    py::object inner_class = m.attr("InnerLogger");
    py::object handler_class = m.attr("BufferedHandler");
    py::object formatter_class = m.attr("LogFormatter");
    pyutil::ClassBuilder(m, "Logger")
        .doc("The engine's logging facade: a message and named fields per record.")
        .def("__init__",
             [=](py::object self) { construct(self, inner_class, handler_class, formatter_class); })
        .def("flush_in_background", &flush_in_background)
        .def("set_level", &set_level, py::arg("min_level"))
        .def(
            "get_child",
            [named](py::object self, py::object name) {
                return named_logger_class(*named)(name, self);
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
        .attr("debug", pyutil::fast_method(m, "debug", &level_method<DEBUG>, "Logs at DEBUG."))
        .attr("info", pyutil::fast_method(m, "info", &level_method<INFO>, "Logs at INFO."))
        .def(
            "message",
            [](py::object self, py::object msg, py::object context, py::object in_red) {
                print_text(msg, py::bool_(in_red));
                log_impl(self, level(MSG), msg, context, false, python_site());
            },
            py::arg("msg"), py::arg("context") = py::none(), py::arg("print_error") = false)
        .attr("warning", pyutil::fast_method(m, "warning", &level_method<WARNING>,
                                             "Logs at WARNING, with the traceback on request."))
        .attr("error", pyutil::fast_method(m, "error", &level_method<ERROR>,
                                           "Logs at ERROR, with the traceback on request."))
        .attr("critical", pyutil::fast_method(m, "critical", &level_method<CRITICAL>,
                                              "Logs at CRITICAL, with the traceback on request."))
        .attr("log", pyutil::fast_method(m, "log", &log_method,
                                         "Builds and hands on one record unless below the level."))
        .def("flush", &flush, py::arg("wait") = false)
        .def("stop", [](py::object) { return py::none(); })
        .build_into_module();
}

void body(py::module_& m) {
    common_module();
    anonymizer_module();
    for (int i = 0; i < LEVEL_COUNT; ++i)
        levels[i] = api::log_level(kLevelNames[i]).inc_ref().ptr();
    make_inner_logger(m);
    auto* named = new LazyNamedLogger{m.inc_ref().ptr()};
    m.attr("__getattr__") = py::cpp_function(
        [named](py::str name) { return module_getattr(*named, name); }, py::name("__getattr__"),
        py::arg("name"), py::doc("Makes NamedLogger the first time it is asked for."));
    m.attr("__dir__") =
        py::cpp_function([named]() { return module_dir(*named); }, py::name("__dir__"));
    add_log_handlers(m);
    make_logger(m, named);
    py::object instance = m.attr("Logger")();
    m.attr("logger") = instance;
    shared_logger = instance.inc_ref().ptr();
}

py::handle shared() {
    if (!shared_logger) logger_module();
    return shared_logger;
}

void log_at(Level which, py::handle msg, py::object context, bool exc_info, const Where& where) {
    // The logger module fills the level table when it is created, so look the logger up first.
    py::handle logger = shared();
    log_impl(logger, level(which), msg, context, exc_info, cpp_site(where));
}

}  // namespace

py::module_ logger_module() {
    utils_package();
    return pyutil::submodule("utils.logger_module", &body);
}

py::object logger() {
    return py::reinterpret_borrow<py::object>(shared());
}

void log(py::handle lvl, py::handle msg, py::object context, bool exc_info, Where where) {
    log_impl(shared(), lvl, msg, context, exc_info, cpp_site(where));
}
void log_debug(py::handle msg, py::object context, Where where) {
    log_at(DEBUG, msg, context, false, where);
}
void log_info(py::handle msg, py::object context, Where where) {
    log_at(INFO, msg, context, false, where);
}
void log_warning(py::handle msg, py::object context, bool exc_info, Where where) {
    log_at(WARNING, msg, context, exc_info, where);
}
void log_error(py::handle msg, py::object context, bool exc_info, Where where) {
    log_at(ERROR, msg, context, exc_info, where);
}
void log_critical(py::handle msg, py::object context, bool exc_info, Where where) {
    log_at(CRITICAL, msg, context, exc_info, where);
}
void log_message(py::handle msg, py::object context, bool in_red, Where where) {
    print_text(msg, in_red);
    log_at(MSG, msg, context, false, where);
}

}  // namespace tolcore::utils
