#include "tolcore/objects/module/sandbox_readline_hooks.hpp"

#include <array>
#include <utility>

#include "tolcore/objects/module/sandbox_body_calls.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

using compat::ReadlineHook;

// The functions that set the hooks, in the order of compat::ReadlineHook.
constexpr std::array<const char*, 4> kSetters = {"set_completion_display_matches_hook",
                                                 "set_startup_hook", "set_pre_input_hook",
                                                 "set_completer"};

// The thread whose calls are answered while a scope holds (0 otherwise; one scope at a time: a
// reload pass runs its sandboxes one after the other, on one thread), and the module's own
// functions, kept for good: a caller that took a replacement itself reaches them after the scope.
unsigned long answered_thread = 0;
std::array<PyObject*, kSetters.size()> primitives = {};
// What the scope's run asked for, the hooks still as the run gave them; with the namespace the
// run's module body runs in (borrowed from the scope, which holds it).
ReadlineHooksAsked* asked_of_the_scope = nullptr;
PyObject* namespace_of_the_scope = nullptr;

py::object kept_setter(ReadlineHook place, py::args args, py::kwargs kwargs) {
    auto original = py::reinterpret_borrow<py::object>(primitives[static_cast<size_t>(place)]);
    if (answered_thread == 0 || PyThread_get_thread_ident() != answered_thread)
        return original(*args, **kwargs);
    // What the module refuses (a hook that cannot be called, more arguments) it refuses itself.
    py::object hook = args.size() == 1 ? py::object(args[0]) : py::object(py::none());
    if (args.size() > 1 || kwargs.size() != 0 || (!hook.is_none() && !PyCallable_Check(hook.ptr())))
        return original(*args, **kwargs);
    if (asked_of_the_scope) {
        if (long line = module_body_line(namespace_of_the_scope))
            asked_of_the_scope->push_back(ReadlineHookAsked{place, line, {}, hook});
    }
    return py::none();
}

}  // namespace

ReadlineHooksKept::ReadlineHooksKept(py::object run_namespace, ReadlineHooksAsked& asked)
    : namespace_(std::move(run_namespace)), asked_(asked) {
    if (answered_thread != 0 || !PyDict_Check(namespace_.ptr())) return;
    // Not imported for the run: the program has set no hook, and the module's start belongs to
    // the program (it sets the terminal up).
    py::object readline = pyutil::loaded_module("readline");
    if (!readline) return;
    for (size_t i = 0; i < kSetters.size(); ++i) {
        py::object current = py::getattr(readline, kSetters[i], py::none());
        if (current.is_none()) continue;
        if (!primitives[i]) primitives[i] = current.inc_ref().ptr();
        replaced_.append(py::make_tuple(kSetters[i], current));
        auto place = static_cast<ReadlineHook>(i);
        readline.attr(kSetters[i]) = py::cpp_function(
            [place](py::args args, py::kwargs kwargs) { return kept_setter(place, args, kwargs); },
            py::name(kSetters[i]));
    }
    if (replaced_.empty()) return;
    readline_ = std::move(readline);
    answered_thread = PyThread_get_thread_ident();
    asked_of_the_scope = &asked_;
    namespace_of_the_scope = namespace_.ptr();
}

ReadlineHooksKept::~ReadlineHooksKept() {
    if (!readline_) return;
    answered_thread = 0;
    asked_of_the_scope = nullptr;
    namespace_of_the_scope = nullptr;
    py::error_scope in_flight;  // a failure of the run is still being raised
    put_attributes_back(readline_, replaced_, "restoring a function that sets readline's hooks");
    // The run's hooks by the names that bind them; those no name binds are not noted.
    note_by_name(asked_, namespace_, &ReadlineHookAsked::hook,
                 "noting the readline hooks of a save's run");
}

ReadlineHooksSet set_asked_readline_hooks(const ReadlineHooksAsked& asked,
                                          py::handle live_namespace, py::handle old_text,
                                          py::handle new_text) {
    ReadlineHooksSet set;
    py::object readline = pyutil::loaded_module("readline");
    if (asked.empty() || !readline || !PyDict_Check(live_namespace.ptr())) return set;
    ChangedStatements statements(old_text, new_text);
    for (const ReadlineHookAsked& call : asked) {
        if (!statements.added_or_changed_at(call.line)) continue;
        py::object hook = call.hook;
        if (!call.name.empty()) {
            hook = pyutil::dict_entry(live_namespace, py::str(call.name));
            if (!hook) continue;
        }
        py::object previous = compat::readline_hook(readline, call.place);
        if (previous.is(hook)) continue;
        readline.attr(kSetters[static_cast<size_t>(call.place)])(hook);
        set.replaced.append(py::make_tuple(static_cast<int>(call.place), previous));
    }
    return set;
}

void restore_readline_hooks(ReadlineHooksSet& set) noexcept {
    py::error_scope in_flight;
    try {
        py::list replaced = std::exchange(set.replaced, py::list());
        py::object readline = pyutil::loaded_module("readline");
        if (!readline) return;
        // The last hook set first: a place set twice gets the hook it had before both.
        for (Py_ssize_t i = py::len(replaced) - 1; i >= 0; --i) {
            py::tuple pair = replaced[i];
            readline.attr(kSetters[pair[0].cast<size_t>()])(pair[1]);
        }
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("setting back the readline hooks a save set");
    }
}

}  // namespace tolcore::objects
