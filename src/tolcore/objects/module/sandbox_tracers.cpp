#include "tolcore/objects/module/sandbox_tracers.hpp"

#include <array>
#include <utility>

#include "tolcore/objects/module/sandbox_body_calls.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/main_thread.hpp"

namespace tolcore::objects {

namespace {

constexpr std::array<const char*, 2> kSetters = {"settrace", "setprofile"};
constexpr std::array<const char*, 2> kGetters = {"gettrace", "getprofile"};

// The thread whose calls are answered while a scope holds (0 otherwise; a reload pass runs its
// sandboxes one after the other, on one thread); what the scope's run asked for, with the
// namespace its module body runs in (borrowed from the scope, which holds it).
unsigned long answered_thread = 0;
TracersAsked* asked_of_the_scope = nullptr;
PyObject* namespace_of_the_scope = nullptr;

// Whether the innermost Python frame is code of the run: the engine's own calls on the thread
// (its trace switches around an import that the run makes) come from none of its frames.
bool called_by_the_run() {
    PyFrameObject* frame = PyEval_GetFrame();  // borrowed
    if (!frame) return false;
    auto globals = py::reinterpret_steal<py::object>(PyFrame_GetGlobals(frame));
    return globals.ptr() == namespace_of_the_scope;
}

py::object kept_setter(TracerPlace place, py::object own, py::object function) {
    if (answered_thread == 0 || PyThread_get_thread_ident() != answered_thread ||
        !called_by_the_run())
        return own(function);
    if (long line = module_body_line(namespace_of_the_scope))
        asked_of_the_scope->push_back(TracerAsked{place, line, {}, function});
    return py::none();
}

// Sets a function in `place` on the main thread, at its next turn in Python code: `function`, or
// the one that `from` holds by then (one that an earlier change kept; none yet sets nothing).
// What it replaces is kept in `keep`, where given.
struct TracerChange {
    TracerPlace place;
    py::object function;
    std::shared_ptr<py::object> keep, from;
};

void set_tracer_now(TracerChange& change) {
    auto sys = pyutil::import_module("sys");
    auto at = static_cast<size_t>(change.place);
    py::object function = change.from ? *change.from : change.function;
    if (!function) return;
    if (change.keep) *change.keep = sys.attr(kGetters[at])();
    sys.attr(kSetters[at])(function);
}

void set_on_main_thread(TracerChange change) {
    pyutil::on_main_thread<TracerChange, &set_tracer_now>(
        std::move(change), "setting a trace or profile function that a save set");
}

}  // namespace

TracersKept::TracersKept(py::object run_namespace, TracersAsked& asked)
    : namespace_(std::move(run_namespace)), asked_(asked) {
    if (answered_thread != 0 || !PyDict_Check(namespace_.ptr())) return;
    sys_ = pyutil::import_module("sys");
    for (size_t i = 0; i < kSetters.size(); ++i) {
        py::object own = py::getattr(sys_, kSetters[i], py::none());
        if (own.is_none()) continue;
        replaced_.append(py::make_tuple(kSetters[i], own));
        auto place = static_cast<TracerPlace>(i);
        sys_.attr(kSetters[i]) = py::cpp_function(
            [place, own](py::object function) { return kept_setter(place, own, function); },
            py::name(kSetters[i]), py::arg("function"));
    }
    answered_thread = PyThread_get_thread_ident();
    asked_of_the_scope = &asked_;
    namespace_of_the_scope = namespace_.ptr();
}

TracersKept::~TracersKept() {
    if (!sys_) return;
    answered_thread = 0;
    asked_of_the_scope = nullptr;
    namespace_of_the_scope = nullptr;
    py::error_scope in_flight;  // a failure of the run is still being raised
    put_attributes_back(sys_, replaced_,
                        "restoring a function that sets a trace or profile function");
    // The run's functions by the names that bind them; those no name binds are not noted.
    note_by_name(asked_, namespace_, &TracerAsked::function,
                 "noting the trace and profile functions of a save's run");
}

TracersSet set_asked_tracers(const TracersAsked& asked, py::handle live_namespace,
                             py::handle old_text, py::handle new_text) {
    TracersSet set;
    if (asked.empty() || !PyDict_Check(live_namespace.ptr())) return set;
    ChangedStatements statements(old_text, new_text);
    for (const TracerAsked& call : asked) {
        if (!statements.added_or_changed_at(call.line)) continue;
        py::object function = call.function;
        if (!call.name.empty()) {
            function = pyutil::dict_entry(live_namespace, py::str(call.name));
            if (!function) continue;
        }
        auto previous = std::make_shared<py::object>();
        set_on_main_thread({call.place, std::move(function), previous, nullptr});
        set.replaced.push_back({call.place, std::move(previous)});
    }
    return set;
}

void restore_tracers(TracersSet& set) noexcept {
    py::error_scope in_flight;
    try {
        auto replaced = std::exchange(set.replaced, {});
        // The last function set first: a place set twice gets the function it had before both.
        // Each is read when the main thread takes the call, after the one that set it.
        for (auto it = replaced.rbegin(); it != replaced.rend(); ++it)
            set_on_main_thread({it->place, py::object(), nullptr, it->previous});
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("setting back the trace and profile functions a save set");
    }
}

}  // namespace tolcore::objects
