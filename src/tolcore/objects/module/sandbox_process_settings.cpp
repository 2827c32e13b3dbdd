#include "tolcore/objects/module/sandbox_process_settings.hpp"

#include <cmath>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "tolcore/code_tools/ast_tools.hpp"
#include "tolcore/objects/module/sandbox_body_calls.hpp"
#include "tolcore/objects/module/sandbox_context.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/switch_interval.hpp"

namespace tolcore::objects {

namespace {

// One setting: the module that keeps it, how it is read and written, and the names through
// which a statement sets it: `seed` is a name or an attribute of that name (`random.seed`,
// `from random import seed`), `sys.path` that attribute of that name, `=path` a name alone.
// `same` tells whether the setting still is as it was read (equality where it is null).
struct SettingKind {
    const char* module;
    py::object (*read)(py::handle module);
    void (*write)(py::handle module, py::handle value);
    std::vector<const char*> setters;
    bool (*same)(py::handle before, py::handle now) = nullptr;
};

py::object call(py::handle module, const char* name) {
    return module.attr(name)();
}

double monotonic() {
    return py::cast<double>(pyutil::import_module("time").attr("monotonic")());
}

// The real-time interval timer (`signal.alarm`, `signal.setitimer(ITIMER_REAL, ...)`), read as
// (the time it was read, seconds left, interval): it runs down while the run runs.
py::object read_timer(py::handle signal) {
    py::tuple timer = signal.attr("getitimer")(signal.attr("ITIMER_REAL"));
    return py::make_tuple(monotonic(), timer[0], timer[1]);
}

// What is left of the timer as it was read, `now` seconds (monotonic) on; 0 for none.
double timer_left(py::handle before, double now) {
    auto read = py::reinterpret_borrow<py::tuple>(before);
    double left = py::cast<double>(read[1]);
    if (left == 0) return 0;
    left -= now - py::cast<double>(read[0]);
    // A timer that was due while the run ran (and that the run set anew) is due at once.
    return left > 1e-6 ? left : 1e-6;
}

bool same_timer(py::handle before, py::handle now) {
    auto was = py::reinterpret_borrow<py::tuple>(before);
    auto is = py::reinterpret_borrow<py::tuple>(now);
    if (!was[2].equal(is[2])) return false;
    double was_left = py::cast<double>(was[1]), is_left = py::cast<double>(is[1]);
    double elapsed = py::cast<double>(is[0]) - py::cast<double>(was[0]);
    if (was_left == 0) return is_left == 0;
    // A timer that went off while the run ran has gone, or started its next interval.
    if (was_left <= elapsed) return is_left == 0 || py::cast<double>(is[2]) > 0;
    return std::abs(is_left - (was_left - elapsed)) < 0.05;
}

void write_timer(py::handle signal, py::handle before) {
    auto read = py::reinterpret_borrow<py::tuple>(before);
    signal.attr("setitimer")(signal.attr("ITIMER_REAL"), timer_left(before, monotonic()), read[2]);
}

// The file mode creation mask, as the kernel lists it (`os.umask` can read it only by setting
// it, which would give a file that another thread creates meanwhile the wrong mode); None where
// the kernel does not list it.
py::object read_umask(py::handle) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return py::int_(std::stol(line.substr(6), nullptr, 8));
    return py::none();
}

// The process environment (`os.environ`) set back to `before`, key by key.
void write_environment(py::handle os, py::handle before) {
    py::object environ = os.attr("environ");
    auto wanted = py::reinterpret_borrow<py::dict>(before);
    for (py::handle key : py::list(environ.attr("keys")()))
        if (!wanted.contains(key)) environ.attr("__delitem__")(key);
    for (auto item : wanted)
        if (!environ.attr("get")(item.first).equal(item.second))
            environ.attr("__setitem__")(item.first, item.second);
}

// numpy's global generator, as `numpy.random.get_state()` answers it: (the bit generator's name,
// its key array, position, whether a Gaussian is cached, the cached one); the array compares as
// numpy compares arrays.
bool same_numpy_state(py::handle before, py::handle now) {
    auto was = py::reinterpret_borrow<py::tuple>(before);
    auto is = py::reinterpret_borrow<py::tuple>(now);
    if (was.size() != is.size()) return false;
    py::object array_equal = pyutil::import_module("numpy").attr("array_equal");
    for (std::size_t i = 0; i < was.size(); ++i) {
        bool same = i == 1 ? py::cast<bool>(array_equal(was[i], is[i])) : was[i].equal(is[i]);
        if (!same) return false;
    }
    return true;
}

py::object read_memory_tracing(py::handle tracemalloc) {
    return py::make_tuple(call(tracemalloc, "is_tracing"),
                          call(tracemalloc, "get_traceback_limit"));
}

// A start while it traces changes nothing: tracing set back to another number of frames stops
// and starts anew.
void write_memory_tracing(py::handle tracemalloc, py::handle before) {
    auto was = py::reinterpret_borrow<py::tuple>(before);
    tracemalloc.attr("stop")();
    if (py::cast<bool>(was[0])) tracemalloc.attr("start")(was[1]);
}

// A library module's attribute, read as `(value,)`, or `()` where the program deleted it.
template <const char* Name>
py::object read_slot(py::handle module) {
    if (!py::hasattr(module, Name)) return py::tuple();
    return py::make_tuple(module.attr(Name));
}

template <const char* Name>
void write_slot(py::handle module, py::handle value) {
    auto read = py::reinterpret_borrow<py::tuple>(value);
    if (read.empty()) {
        if (py::hasattr(module, Name)) py::delattr(module, Name);
    } else {
        py::setattr(module, Name, read[0]);
    }
}

// A hook that the program keeps in a library module's attribute, set by an assignment
// (`sys.excepthook = on_error`), which a statement names by the attribute.
template <const char* Name>
SettingKind hook_slot(const char* module) {
    return {module, read_slot<Name>, write_slot<Name>, {Name}};
}

constexpr char excepthook[] = "excepthook", unraisablehook[] = "unraisablehook",
               displayhook[] = "displayhook", breakpointhook[] = "breakpointhook",
               showwarning[] = "showwarning", formatwarning[] = "formatwarning";

const std::vector<SettingKind>& setting_kinds() {
    static const std::vector<SettingKind> kinds = {
        {"random",
         [](py::handle m) { return call(m, "getstate"); },
         [](py::handle m, py::handle v) { m.attr("setstate")(v); },
         {"seed", "setstate"}},
        {"numpy.random",
         [](py::handle m) { return call(m, "get_state"); },
         [](py::handle m, py::handle v) { m.attr("set_state")(v); },
         {"seed", "set_state"},
         same_numpy_state},
        {"sys",
         [](py::handle m) { return call(m, "getrecursionlimit"); },
         [](py::handle m, py::handle v) { m.attr("setrecursionlimit")(v); },
         {"setrecursionlimit"}},
        {"sys",
         [](py::handle m) { return call(m, "get_int_max_str_digits"); },
         [](py::handle m, py::handle v) { m.attr("set_int_max_str_digits")(v); },
         {"set_int_max_str_digits"}},
        {"sys",
         [](py::handle m) { return py::object(m.attr("dont_write_bytecode")); },
         [](py::handle m, py::handle v) { py::setattr(m, "dont_write_bytecode", v); },
         {"dont_write_bytecode"}},
        {"socket",
         [](py::handle m) { return call(m, "getdefaulttimeout"); },
         [](py::handle m, py::handle v) { m.attr("setdefaulttimeout")(v); },
         {"setdefaulttimeout"}},
        {"logging",
         [](py::handle m) { return py::object(m.attr("root").attr("manager").attr("disable")); },
         [](py::handle m, py::handle v) { m.attr("disable")(v); },
         {"disable"}},
        {"threading",
         // Read by setting it: `stack_size()` answers the size and sets the default.
         [](py::handle m) {
             py::object size = call(m, "stack_size");
             m.attr("stack_size")(size);
             return size;
         },
         [](py::handle m, py::handle v) { m.attr("stack_size")(v); },
         {"stack_size"}},
        // The environment before the time zone, which `time.tzset()` reads from it.
        {"os",
         [](py::handle m) { return m.attr("environ").attr("copy")(); },
         write_environment,
         {"environ", "putenv", "unsetenv"}},
        {"os",
         read_umask,
         [](py::handle m, py::handle v) {
             if (!v.is_none()) m.attr("umask")(v);
         },
         {"umask"}},
        {"time",
         [](py::handle m) {
             return py::object(py::make_tuple(m.attr("tzname"), m.attr("timezone"),
                                              m.attr("altzone"), m.attr("daylight")));
         },
         [](py::handle m, py::handle) { m.attr("tzset")(); },
         {"tzset"}},
        {"sys",
         [](py::handle m) { return m.attr("path").attr("copy")(); },
         [](py::handle m, py::handle v) {
             m.attr("path").attr("__setitem__")(py::slice(py::none(), py::none(), py::none()), v);
         },
         {"sys.path", "=path"}},
        {"signal", read_timer, write_timer, {"alarm", "setitimer"}, same_timer},
        {"os",
         [](py::handle m) { return call(m, "getcwd"); },
         [](py::handle m, py::handle v) { m.attr("chdir")(v); },
         {"chdir", "fchdir"}},
        // The main thread's decimal arithmetic (sandbox_context.hpp).
        {"decimal",
         [](py::handle) { return main_thread_decimal_settings(); },
         [](py::handle, py::handle v) { set_main_thread_decimal_settings(v); },
         {"setcontext", "getcontext", "prec", "rounding", "Emin", "Emax", "capitals", "clamp",
          "traps", "DefaultContext"}},
        {"locale",
         [](py::handle m) { return py::object(m.attr("setlocale")(m.attr("LC_ALL"), py::none())); },
         [](py::handle m, py::handle v) { m.attr("setlocale")(m.attr("LC_ALL"), v); },
         {"setlocale"}},
        // The program's switch interval, which the engine's spans may hold lowered or raised
        // meanwhile (pyutil/switch_interval.hpp).
        {"sys",
         [](py::handle) { return py::object(py::float_(pyutil::program_switch_interval())); },
         [](py::handle, py::handle v) { pyutil::set_program_switch_interval(py::cast<double>(v)); },
         {"setswitchinterval"}},
        {"gc",
         [](py::handle m) { return call(m, "get_threshold"); },
         [](py::handle m, py::handle v) {
             m.attr("set_threshold")(*py::reinterpret_borrow<py::tuple>(v));
         },
         {"set_threshold"}},
        // The tracing of memory blocks (`tracemalloc.start(25)`), read as (whether it traces, the
        // frames it keeps of each traceback).
        {"tracemalloc", read_memory_tracing, write_memory_tracing, {"start", "stop"}},
        // Whether faulthandler dumps the tracebacks at a fatal error (`faulthandler.enable()`);
        // enabled again, it writes to standard error.
        {"faulthandler",
         [](py::handle m) { return call(m, "is_enabled"); },
         [](py::handle m, py::handle v) { m.attr(py::cast<bool>(v) ? "enable" : "disable")(); },
         {"enable", "disable"}},
        // The hooks through which the interpreter and the library report to the program: a
        // run that fails or is rolled back leaves the program's (its refused `report` is not
        // the program's `sys.excepthook`), as does a save that leaves the statement alone while
        // the program set another hook since.
        hook_slot<excepthook>("sys"),
        hook_slot<unraisablehook>("sys"),
        hook_slot<displayhook>("sys"),
        hook_slot<breakpointhook>("sys"),
        hook_slot<excepthook>("threading"),
        hook_slot<showwarning>("warnings"),
        hook_slot<formatwarning>("warnings"),
    };
    return kinds;
}

// The names of `node` and the nodes below it: a name as itself, an attribute as `.name`, and an
// attribute of a name also as `base.name`. `bound` receives the names that it binds
// (`SEED = 2`, `def tag`), `imports` whether it imports a module.
void add_names(py::handle node, const py::module_& ast, std::unordered_set<std::string>& names,
               std::unordered_set<std::string>& bound, bool& imports) {
    py::object name_type = ast.attr("Name"), attribute_type = ast.attr("Attribute");
    py::object store_type = ast.attr("Store");
    py::object import_types = py::make_tuple(ast.attr("Import"), ast.attr("ImportFrom"));
    py::object definition_types =
        py::make_tuple(ast.attr("FunctionDef"), ast.attr("AsyncFunctionDef"), ast.attr("ClassDef"));
    std::vector<py::object> stack{py::reinterpret_borrow<py::object>(node)};
    while (!stack.empty()) {
        py::object at = std::move(stack.back());
        stack.pop_back();
        if (py::isinstance(at, name_type)) {
            std::string name = py::cast<std::string>(at.attr("id"));
            if (py::isinstance(at.attr("ctx"), store_type)) bound.insert(name);
            names.insert(std::move(name));
        } else if (py::isinstance(at, attribute_type)) {
            std::string attribute = py::cast<std::string>(at.attr("attr"));
            names.insert("." + attribute);
            py::object base = at.attr("value");
            if (py::isinstance(base, name_type))
                names.insert(py::cast<std::string>(base.attr("id")) + "." + attribute);
        } else if (py::isinstance(at, import_types)) {
            imports = true;
        } else if (py::isinstance(at, definition_types)) {
            bound.insert(py::cast<std::string>(at.attr("name")));
        }
        for (py::handle child : code_tools::child_nodes(at))
            stack.push_back(py::reinterpret_borrow<py::object>(child));
    }
}

// Whether `text`, a statement's, is known to read none of `names`: it is ASCII (its names are
// spelt as the tree holds them) and holds none of them.
bool spells_none_of(std::optional<std::string_view> text,
                    const std::unordered_set<std::string>& names) {
    if (!text) return false;
    for (char c : *text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    for (const std::string& name : names)
        if (text->find(name) != std::string_view::npos) return false;
    return true;
}

// The names (add_names) of the top-level statements of `new_text` which `old_text` does not
// hold, and of those that read a name which such a statement binds (`random.seed(SEED)` below
// an edited `SEED = 2`); `imports` tells whether one of them imports a module, whose top level
// may set any setting.
std::unordered_set<std::string> names_of_changed_statements(py::handle old_text,
                                                            py::handle new_text, bool& imports) {
    py::module_ ast = pyutil::import_module("ast");
    ChangedStatements statements(old_text, new_text);
    std::unordered_set<std::string> names, bound;
    std::vector<py::object> unchanged;
    for (py::handle statement : statements.statements()) {
        if (statements.added_or_changed(statement))
            add_names(statement, ast, names, bound, imports);
        else
            unchanged.push_back(py::reinterpret_borrow<py::object>(statement));
    }
    if (bound.empty()) return names;
    for (const py::object& statement : unchanged) {
        if (spells_none_of(statements.text_of(statement), bound)) continue;
        std::unordered_set<std::string> own, own_bound;
        bool own_imports = false;
        add_names(statement, ast, own, own_bound, own_imports);
        bool reads_changed = false;
        for (const std::string& name : own)
            reads_changed = reads_changed || (bound.count(name) && !own_bound.count(name));
        if (reads_changed) names.insert(own.begin(), own.end());
    }
    return names;
}

// Calls that set what cannot be read or set back, held while the run runs and made once it has
// ended where a changed statement names one of the group's functions: faulthandler's timer
// (`dump_traceback_later`), and the collector's permanent generation (`gc.freeze()`, which
// would keep the run's objects, and the engine's of that moment, from ever being collected).
struct HeldCalls {
    const char* module;
    std::vector<const char*> functions;
};

const std::vector<HeldCalls>& held_call_kinds() {
    static const std::vector<HeldCalls> kinds = {
        {"faulthandler", {"dump_traceback_later", "cancel_dump_traceback_later"}},
        {"gc", {"freeze", "unfreeze"}},
    };
    return kinds;
}

// Whether `names` (names_of_changed_statements) holds one of the group's functions.
bool names_held_call(const std::unordered_set<std::string>& names, const HeldCalls& kind) {
    for (const char* function : kind.functions)
        if (names.count(function) || names.count(std::string(".") + function)) return true;
    return false;
}

bool is_same(const SettingKind& kind, py::handle before, py::handle now) {
    return kind.same ? kind.same(before, now) : now.equal(before);
}

// Whether `names` (names_of_changed_statements) holds one of the setting's setters.
bool names_setter(const std::unordered_set<std::string>& names, const SettingKind& kind) {
    for (std::string setter : kind.setters) {
        if (setter.front() == '=') {
            if (names.count(setter.substr(1))) return true;
        } else if (names.count(setter) ||
                   (setter.find('.') == std::string::npos && names.count("." + setter))) {
            return true;
        }
    }
    return false;
}

}  // namespace

ProcessSettings::ProcessSettings(py::object old_text, py::object new_text)
    : old_text_(std::move(old_text)), new_text_(std::move(new_text)) {}

void ProcessSettings::hold_calls() {
    if (py::len(answered_) != 0) return;
    unsigned long opener = PyThread_get_thread_ident();
    // The scope's end empties the list the answers share: a call after it, through a name that
    // kept an answer, is the module's own.
    py::list calls = held_calls_ = py::list();
    py::list open;
    open.append(py::none());
    const auto& kinds = held_call_kinds();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        py::object module = pyutil::loaded_module(kinds[i].module);
        if (!module) continue;
        for (const char* name : kinds[i].functions) {
            py::object own = py::getattr(module, name, py::none());
            if (own.is_none()) continue;
            py::cpp_function answer(
                [own, calls, open, opener, i](py::args args, py::kwargs kwargs) {
                    if (py::len(open) == 0 || PyThread_get_thread_ident() != opener)
                        return own(*args, **kwargs);
                    py::tuple call = py::make_tuple(i, own, args, kwargs);
                    pyutil::require(PyList_Append(calls.ptr(), call.ptr()));
                    return py::object(py::none());
                },
                py::name(name));
            answered_.append(py::make_tuple(module, name, own, open));
            module.attr(name) = answer;
        }
    }
}

void ProcessSettings::stop_holding_calls() noexcept {
    py::error_scope in_flight;
    try {
        for (py::handle entry : std::exchange(answered_, py::list())) {
            py::tuple answered = py::reinterpret_borrow<py::tuple>(entry);
            py::setattr(answered[0], answered[1], answered[2]);
            answered[3].attr("clear")();
        }
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("restoring the functions whose calls a save's run held");
    }
}

void ProcessSettings::read() {
    before_.clear();
    left_to_run_.clear();
    settled_ = false;
    held_calls_ = py::list();
    const auto& kinds = setting_kinds();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        py::object module = pyutil::loaded_module(kinds[i].module);
        if (!module) continue;
        py::object value;
        try {
            value = kinds[i].read(module);
        } catch (py::error_already_set& e) {
            // A working folder that was removed has no name to go back to.
            if (!e.matches(PyExc_OSError)) throw;
            continue;
        }
        before_.push_back({i, std::move(value)});
    }
    hold_calls();
}

void ProcessSettings::keep_program_settings() {
    settled_ = true;
    stop_holding_calls();
    py::list held = std::exchange(held_calls_, py::list());
    const auto& kinds = setting_kinds();
    std::vector<Read> changed;
    for (Read& read : before_) {
        py::object module = pyutil::loaded_module(kinds[read.kind].module);
        if (module && !is_same(kinds[read.kind], read.value, kinds[read.kind].read(module)))
            changed.push_back(read);
    }
    if (changed.empty() && py::len(held) == 0) return;
    bool imports = false;
    std::unordered_set<std::string> names =
        names_of_changed_statements(old_text_, new_text_, imports);
    for (Read& read : changed) {
        const SettingKind& kind = kinds[read.kind];
        if (imports || names_setter(names, kind))
            left_to_run_.push_back(read);
        else
            kind.write(pyutil::loaded_module(kind.module), read.value);
    }
    // Last: a call that its module refuses raises after the settings are the program's.
    for (py::handle entry : held) {
        py::tuple call = py::reinterpret_borrow<py::tuple>(entry);
        if (imports || names_held_call(names, held_call_kinds()[call[0].cast<std::size_t>()]))
            call[1](*call[2], **call[3]);
    }
}

void ProcessSettings::put_back() noexcept {
    stop_holding_calls();
    py::error_scope in_flight;
    held_calls_ = py::list();
    const auto& kinds = setting_kinds();
    std::vector<Read> reads =
        settled_ ? std::exchange(left_to_run_, {}) : std::exchange(before_, {});
    settled_ = true;
    for (Read& read : reads) {
        try {
            py::object module = pyutil::loaded_module(kinds[read.kind].module);
            if (!module || is_same(kinds[read.kind], read.value, kinds[read.kind].read(module)))
                continue;
            kinds[read.kind].write(module, read.value);
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("setting back a setting of the process that a save changed");
        }
    }
    before_.clear();
}

ProcessSettingsKept::ProcessSettingsKept(ProcessSettings* settings)
    : settings_(settings), unwinding_(std::uncaught_exceptions()) {
    if (settings_) settings_->read();
}

ProcessSettingsKept::~ProcessSettingsKept() {
    if (!settings_) return;
    if (std::uncaught_exceptions() != unwinding_) {
        settings_->put_back();
        return;
    }
    py::error_scope in_flight;
    try {
        settings_->keep_program_settings();
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("keeping the settings of the process that a save made again");
    }
}

}  // namespace tolcore::objects
