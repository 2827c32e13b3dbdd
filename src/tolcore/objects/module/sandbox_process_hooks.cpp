#include "tolcore/objects/module/sandbox_process_hooks.hpp"

#include <array>
#include <utility>

#include "tolcore/objects/base/partials.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/utils/audit_hooks.hpp"

namespace tolcore::objects {

namespace {

using compat::ProcessHooks;

// The functions that add the hooks, in their modules.
enum Adder : size_t { audit_adder, fork_adder, codecs_adder, adders };
constexpr std::array<const char*, adders> kModules = {"sys", "os", "codecs"};
constexpr std::array<const char*, adders> kNames = {"addaudithook", "register_at_fork", "register"};

// The places of `os.register_at_fork`'s keywords.
struct ForkKeyword {
    const char* keyword;
    ProcessHooks place;
};
constexpr std::array<ForkKeyword, 3> kForkKeywords = {{
    {"before", ProcessHooks::before_fork},
    {"after_in_parent", ProcessHooks::after_fork_parent},
    {"after_in_child", ProcessHooks::after_fork_child},
}};

// The thread whose calls are answered while a scope holds (0 otherwise; one scope at a time: a
// reload pass runs its sandboxes one after the other, on one thread), and the interpreter's
// functions, kept for good: a caller that took a replacement itself reaches them after the scope.
unsigned long answered_thread = 0;
std::array<PyObject*, adders> primitives = {};
// The scope's run namespace and the run's hooks (borrowed from the scope, which holds them).
PyObject* namespace_of_the_scope = nullptr;
PyObject* asked_of_the_scope = nullptr;

// Whether `hook` is code of the run: a function whose globals are the run's namespace, or a
// method or partial of one.
bool of_the_run(py::handle hook) {
    auto function = py::reinterpret_borrow<py::object>(hook);
    if (PyMethod_Check(function.ptr()))
        function = py::reinterpret_borrow<py::object>(PyMethod_GET_FUNCTION(function.ptr()));
    if (is_partial(function)) function = function.attr("func");
    return PyFunction_Check(function.ptr()) &&
           PyFunction_GET_GLOBALS(function.ptr()) == namespace_of_the_scope;
}

// The entry of the interpreter's list that stands for `hook` (the last one), or null: an audit
// hook of the program's is held in its filter (utils/audit_hooks.hpp).
py::object held_entry(ProcessHooks place, py::handle hook) {
    py::object found;
    for (py::handle held : compat::process_hooks(place)) {
        bool same =
            place == ProcessHooks::audit ? utils::audit_hook_of(held).is(hook) : held.is(hook);
        if (same) found = py::reinterpret_borrow<py::object>(held);
    }
    return found;
}

bool held_already(ProcessHooks place, py::handle hook) {
    return static_cast<bool>(held_entry(place, hook));
}

// Whether the hook is one to leave out: the run's own (noted) or one held there already.
bool left_out(ProcessHooks place, py::handle hook) {
    if (of_the_run(hook)) {
        py::tuple noted = py::make_tuple(static_cast<int>(place), hook);
        pyutil::require(PyList_Append(asked_of_the_scope, noted.ptr()));
        return true;
    }
    return held_already(place, hook);
}

py::object kept_call(Adder adder, py::args args, py::kwargs kwargs) {
    auto original = py::reinterpret_borrow<py::object>(primitives[adder]);
    if (answered_thread == 0 || PyThread_get_thread_ident() != answered_thread)
        return original(*args, **kwargs);
    if (adder == fork_adder) {
        // Keyword-only: anything else is the interpreter's to refuse.
        if (args.size() != 0 || kwargs.size() == 0) return original(*args, **kwargs);
        py::dict kept;
        bool dropped = false, any = false;
        for (auto [keyword, hook] : kwargs) {
            const ForkKeyword* known = nullptr;
            for (const ForkKeyword& each : kForkKeywords)
                if (py::str(keyword).equal(py::str(each.keyword))) known = &each;
            if (!known) return original(*args, **kwargs);
            if (!hook.is_none() && left_out(known->place, hook)) {
                dropped = true;
                continue;
            }
            kept[keyword] = hook;
            any = any || !hook.is_none();
        }
        // One that names no hook is the interpreter's to refuse, as one that the scope left
        // nothing of is not.
        if (!dropped) return original(**kwargs);
        return any ? original(**kept) : py::none();
    }
    if (args.size() != 1 || kwargs.size() != 0) return original(*args, **kwargs);
    ProcessHooks place = adder == audit_adder ? ProcessHooks::audit : ProcessHooks::codecs;
    return left_out(place, args[0]) ? py::none() : original(*args);
}

py::object add_hook(ProcessHooks place, py::handle hook) {
    if (place == ProcessHooks::audit)
        return pyutil::import_module("sys").attr("addaudithook")(hook);
    if (place == ProcessHooks::codecs)
        return pyutil::import_module("codecs").attr("register")(hook);
    for (const ForkKeyword& each : kForkKeywords)
        if (each.place == place) {
            py::dict keywords;
            keywords[each.keyword] = hook;
            return pyutil::import_module("os").attr("register_at_fork")(**keywords);
        }
    return py::none();
}

}  // namespace

ProcessHooksKept::ProcessHooksKept(py::object run_namespace, ProcessHooksAsked& asked)
    : namespace_(std::move(run_namespace)), noted_(asked) {
    if (answered_thread != 0 || !PyDict_Check(namespace_.ptr())) return;
    for (size_t adder = 0; adder < adders; ++adder) {
        py::object module = pyutil::loaded_module(kModules[adder]);
        py::object current = module ? py::getattr(module, kNames[adder], py::none()) : py::none();
        if (current.is_none()) continue;
        if (!primitives[adder]) primitives[adder] = current.inc_ref().ptr();
        replaced_.append(py::make_tuple(module, kNames[adder], current));
        auto which = static_cast<Adder>(adder);
        module.attr(kNames[adder]) = py::cpp_function(
            [which](py::args args, py::kwargs kwargs) { return kept_call(which, args, kwargs); },
            py::name(kNames[adder]));
    }
    if (replaced_.empty()) return;
    answered_thread = PyThread_get_thread_ident();
    namespace_of_the_scope = namespace_.ptr();
    asked_of_the_scope = asked_.ptr();
}

ProcessHooksKept::~ProcessHooksKept() {
    if (replaced_.empty()) return;
    answered_thread = 0;
    namespace_of_the_scope = nullptr;
    asked_of_the_scope = nullptr;
    py::error_scope in_flight;  // a failure of the run is still being raised
    for (py::handle entry : replaced_) {
        try {
            py::tuple triple = py::reinterpret_borrow<py::tuple>(entry);
            py::setattr(triple[0], triple[1], triple[2]);
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("restoring a function that adds the interpreter's hooks");
        }
    }
    // The run's hooks by the names that bind them; those no name binds are not noted.
    try {
        auto names = py::reinterpret_borrow<py::dict>(namespace_);
        for (py::handle entry : asked_) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(entry);
            auto place = static_cast<ProcessHooks>(pair[0].cast<int>());
            if (place == ProcessHooks::codecs) noted_.codecs = true;
            if (!PyFunction_Check(pair[1].ptr())) continue;
            std::string name = pyutil::name_binding(names, pair[1]);
            if (!name.empty()) noted_.named.push_back({place, std::move(name)});
        }
    } catch (py::error_already_set& e) {
        noted_ = ProcessHooksAsked{};
        e.discard_as_unraisable("noting the hooks of a save's run");
    }
}

ProcessHooksAdded add_asked_process_hooks(py::handle live_namespace,
                                          const ProcessHooksAsked& asked) {
    ProcessHooksAdded made;
    if (!PyDict_Check(live_namespace.ptr())) return made;
    if (asked.codecs) {
        compat::clear_codec_cache();
        made.codecs = true;
    }
    for (const ProcessHookAsked& each : asked.named) {
        py::object hook = pyutil::dict_entry(live_namespace, py::str(each.name));
        if (!hook || !PyFunction_Check(hook.ptr()) || held_already(each.place, hook)) continue;
        add_hook(each.place, hook);
        made.added.append(py::make_tuple(static_cast<int>(each.place), hook));
    }
    return made;
}

void remove_added_process_hooks(ProcessHooksAdded& added) noexcept {
    py::error_scope in_flight;
    try {
        py::list hooks = std::exchange(added.added, py::list());
        for (py::handle entry : hooks) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(entry);
            auto place = static_cast<ProcessHooks>(pair[0].cast<int>());
            if (py::object held = held_entry(place, pair[1]))
                compat::remove_process_hook(place, held);
        }
        if (std::exchange(added.codecs, false)) compat::clear_codec_cache();
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("taking out the hooks a save added");
    }
}

}  // namespace tolcore::objects
