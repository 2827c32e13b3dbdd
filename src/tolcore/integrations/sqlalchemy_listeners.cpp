#include "tolcore/integrations/sqlalchemy_listeners.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tolcore/code_tools/code_objects.hpp"
#include "tolcore/compat.hpp"
#include "tolcore/core/locator.hpp"
#include "tolcore/objects/base/live_functions.hpp"
#include "tolcore/objects/base/node.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/module/sandbox_body_calls.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::integrations {

namespace {

// The modules whose own name `listen` adds an event listener: `event.listen(...)` calls the
// package's, `@event.listens_for(...)` the one of its api module.
constexpr std::array<const char*, 2> kListenModules{"sqlalchemy.event", "sqlalchemy.event.api"};

py::object code_of(PyFrameObject* frame) {
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
}

bool named(py::handle code, const char* name) {
    return py::str(code.attr("co_name")).equal(py::str(name));
}

// The namespace of the module body that made the running call of `listen`, directly or through
// the decorator that `listens_for` returned; null when no module body made it (SQLAlchemy's own
// calls while it maps a class, a function of the program).
py::object calling_module_body() {
    PyFrameObject* frame = PyEval_GetFrame();  // borrowed
    if (!frame) return py::object();
    py::object held;  // the caller, when the decorator is passed over
    auto globals = py::reinterpret_steal<py::object>(PyFrame_GetGlobals(frame));
    if (named(code_of(frame), "decorate")) {
        py::object module = pyutil::dict_entry(globals, py::str("__name__"));
        if (!module || !module.equal(py::str("sqlalchemy.event.api"))) return py::object();
        held =
            py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyFrame_GetBack(frame)));
        frame = reinterpret_cast<PyFrameObject*>(held.ptr());
        if (!frame) return py::object();
        globals = py::reinterpret_steal<py::object>(PyFrame_GetGlobals(frame));
    }
    if (!named(code_of(frame), "<module>")) return py::object();
    return globals;
}

// The name of the loaded module whose namespace `ns` is, or empty.
std::string live_module_name(py::handle ns) {
    if (!ns || !PyDict_Check(ns.ptr())) return {};
    py::object name = pyutil::dict_entry(ns, py::str("__name__"));
    if (!name || !PyUnicode_Check(name.ptr())) return {};
    std::string text = py::str(name).cast<std::string>();
    py::object module = pyutil::loaded_module(text.c_str());
    if (!module || module.attr("__dict__").ptr() != ns.ptr()) return {};
    return text;
}

// A list of the same items as `items` (pybind11's conversion of a list is the list itself).
py::list copy_of(py::handle items) {
    return py::reinterpret_steal<py::list>(pyutil::require(PySequence_List(items.ptr())));
}

// A listener as `listen` was given it: (target, identifier, fn, args, kwargs).
py::tuple registration(const py::args& args, const py::kwargs& kwargs) {
    py::tuple rest = py::tuple(args[py::slice(3, args.size(), 1)]);
    return py::make_tuple(args[0], args[1], args[2], rest, py::dict(kwargs));
}

py::object listen_of(py::handle plugin) {
    return py::tuple(plugin.attr("listener_primitives"))[0];
}

py::object remove_of(py::handle plugin) {
    return py::tuple(plugin.attr("listener_primitives"))[1];
}

// Runs `call`; false when SQLAlchemy refuses it, which is logged as `what`: the save has applied,
// and the program goes on as SQLAlchemy left it.
template <typename Call>
bool done_or_logged(Call call, py::handle logger, const char* what) {
    try {
        call();
        return true;
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        py::dict fields;
        fields["error"] = py::type::of(error.value()).attr("__name__");
        logger.attr("warning")(py::str(what), fields);
        return false;
    }
}

// Adds a listener; false when SQLAlchemy refuses it (the target takes no such event any more):
// the program goes on without it.
bool listened(py::handle listen, py::handle entry, py::handle logger) {
    py::tuple e = py::reinterpret_borrow<py::tuple>(entry);
    return done_or_logged(
        [&] { listen(e[0], e[1], e[2], *e[3], **py::reinterpret_borrow<py::dict>(e[4])); }, logger,
        "Could not add an event listener");
}

// Removes a listener; false when SQLAlchemy cannot (it holds none such, or the event refuses
// removal), in which case it stays the program's.
bool removed(py::handle remove, py::handle entry, py::handle logger) {
    py::tuple e = py::reinterpret_borrow<py::tuple>(entry);
    return done_or_logged([&] { remove(e[0], e[1], e[2]); }, logger,
                          "Could not remove an event listener");
}

// The live module's value that stands for the run's `value`: the value of the name that binds
// it in the run's namespace; null where no name binds it.
py::object live_target(py::handle value, py::handle run_ns, py::handle live_ns) {
    std::string name = pyutil::name_binding(run_ns, value);
    if (name.empty()) return py::object();
    return pyutil::dict_entry(live_ns, py::str(name));
}

// The live function of the qualified name of `fn`, a function of a class body (`Audit.on`, a
// static method given as `Audit.on`), where the live module holds one there; null otherwise.
py::object by_qualified_name(py::handle fn, py::handle live_ns) {
    std::string qualified = py::str(fn.attr("__qualname__")).cast<std::string>();
    if (qualified.find('<') != std::string::npos || qualified.find('.') == std::string::npos)
        return py::object();
    py::object value = py::reinterpret_borrow<py::object>(live_ns);
    for (size_t start = 0; start <= qualified.size();) {
        size_t end = std::min(qualified.find('.', start), qualified.size());
        py::str part(qualified.substr(start, end - start));
        PyObject* names = start == 0 ? value.ptr() : nullptr;
        if (!names && PyType_Check(value.ptr())) names = compat::type_dict(value);
        if (!names) return py::object();
        value = pyutil::dict_entry(names, part);
        if (!value) return py::object();
        start = end + 1;
    }
    if (PyObject_TypeCheck(value.ptr(), &PyStaticMethod_Type)) value = value.attr("__func__");
    return PyFunction_Check(value.ptr()) ? value : py::object();
}

// The live function that stands for the run's listener `fn`: another module's code as it is,
// the live function of the name that binds the run's (or of its qualified name, in a class), a
// function that no name binds made anew over the live namespace (without free variables); null
// for any other of the run's callables.
py::object live_function(py::handle fn, py::handle run_ns, py::handle live_ns) {
    if (!PyFunction_Check(fn.ptr())) {
        if (objects::of_the_run(fn, run_ns)) return py::object();
        return py::reinterpret_borrow<py::object>(fn);
    }
    if (PyFunction_GET_GLOBALS(fn.ptr()) != run_ns.ptr())
        return py::reinterpret_borrow<py::object>(fn);
    std::string name = pyutil::name_binding(run_ns, fn);
    if (!name.empty()) {
        py::object live = pyutil::dict_entry(live_ns, py::str(name));
        return live && PyFunction_Check(live.ptr()) ? live : py::object();
    }
    if (py::object member = by_qualified_name(fn, live_ns)) return member;
    if (PyFunction_GET_CLOSURE(fn.ptr())) return py::object();
    return objects::function_over(fn, live_ns);
}

// Whether the program's listener function `live` does what `fresh`, over the live module, does:
// the same function, or a function without a name of the same code (code that only moved to
// other lines is the same) holding the same values.
bool same_listener(py::handle live, py::handle fresh) {
    if (live.is(fresh)) return true;
    if (!PyFunction_Check(live.ptr()) || !PyFunction_Check(fresh.ptr())) return false;
    if (PyFunction_GET_GLOBALS(live.ptr()) != PyFunction_GET_GLOBALS(fresh.ptr())) return false;
    py::object code = live.attr("__code__"), new_code = fresh.attr("__code__");
    long shift = py::cast<long>(code.attr("co_firstlineno")) -
                 py::cast<long>(new_code.attr("co_firstlineno"));
    return objects::values_equal(code, code_tools::moved_down(new_code, shift)) &&
           objects::hold_same_values(live, fresh);
}

bool same_entry(py::handle old, py::handle fresh) {
    py::tuple o = py::reinterpret_borrow<py::tuple>(old);
    py::tuple f = py::reinterpret_borrow<py::tuple>(fresh);
    return o[0].is(f[0]) && objects::user_values_equal(o[1], f[1]) &&
           objects::user_values_equal(o[3], f[3]) && objects::user_values_equal(o[4], f[4]) &&
           same_listener(o[2], f[2]);
}

// The listeners that the run asked for, over the live module; none when one cannot be taken
// over it.
std::optional<py::list> over_live_module(py::handle asked, py::handle run_ns, py::handle live_ns) {
    py::list entries;
    for (py::handle item : asked) {
        py::tuple e = py::reinterpret_borrow<py::tuple>(item);
        py::object target = live_target(e[0], run_ns, live_ns);
        py::object fn = live_function(e[2], run_ns, live_ns);
        if (!target || !fn) return std::nullopt;
        entries.append(py::make_tuple(target, e[1], fn, e[3], e[4]));
    }
    return entries;
}

// The listeners that the ledger holds of the module `name` past `before`, what it held as the
// save's run ended: those that the apply added (a definition under `listens_for` made anew
// over the live module runs its decorator).
py::list made_since(py::handle plugin, py::str name, py::list before) {
    py::dict program = plugin.attr("program_listeners");
    py::list now = program.contains(name) ? py::list(program[name]) : py::list();
    py::list made;
    for (size_t i = py::len(before); i < py::len(now); ++i) made.append(now[i]);
    return made;
}

// Makes the program's listeners of the module `name` those of `fresh`; returns the record of
// the change (the module, its listeners before, those removed and those added).
py::tuple settle_module(py::handle plugin, py::str name, py::list fresh, py::list before) {
    py::list held = copy_of(before);
    size_t made_from = py::len(before);
    for (py::handle entry : made_since(plugin, name, before)) held.append(entry);
    std::vector<bool> kept(py::len(held), false);
    py::list after, added, taken_out, to_add;
    py::object listen = listen_of(plugin), remove = remove_of(plugin);
    py::object logger = plugin.attr("logger");
    for (py::handle entry : fresh) {
        bool paired = false;
        for (size_t i = 0; i < kept.size() && !paired; ++i) {
            if (kept[i] || !same_entry(held[i], entry)) continue;
            kept[i] = paired = true;
            after.append(held[i]);
            if (i >= made_from) added.append(held[i]);
        }
        if (!paired) to_add.append(entry);
    }
    for (size_t i = 0; i < kept.size(); ++i) {
        if (kept[i]) continue;
        if (!removed(remove, held[i], logger))
            after.append(held[i]);
        else if (i < made_from)
            taken_out.append(held[i]);
    }
    for (py::handle entry : to_add) {
        if (!listened(listen, entry, logger)) continue;
        added.append(entry);
        after.append(entry);
    }
    py::dict program = plugin.attr("program_listeners");
    program[name] = after;
    return py::make_tuple(name, before, taken_out, added);
}

// The identities of `actions`, which the patcher's burst holds while a rollback may undo them.
py::set identities(py::handle actions) {
    py::set ids;
    for (py::handle action : actions) ids.add(py::int_(reinterpret_cast<uintptr_t>(action.ptr())));
    return ids;
}

}  // namespace

void record_listeners(py::handle plugin) {
    if (!plugin.attr("listener_primitives").is_none()) return;
    py::object api = pyutil::loaded_module("sqlalchemy.event.api");
    if (!api) return;
    py::object original = pyutil::dict_entry(api.attr("__dict__"), py::str("listen"));
    py::object remove = pyutil::dict_entry(api.attr("__dict__"), py::str("remove"));
    if (!original || !remove) return;
    py::object program = plugin.attr("program_listeners");
    py::cpp_function recording(
        [original, program](py::args args, py::kwargs kwargs) -> py::object {
            py::object result = original(*args, **kwargs);
            if (args.size() < 3) return result;
            std::string module = live_module_name(calling_module_body());
            if (module.empty()) return result;
            py::list entries = program.attr("setdefault")(py::str(module), py::list());
            entries.append(registration(args, kwargs));
            return result;
        },
        py::name("listen"));
    plugin.attr("listener_primitives") = py::make_tuple(original, remove);
    for (const char* name : kListenModules) {
        py::object module = pyutil::loaded_module(name);
        if (!module) continue;
        py::object own = pyutil::dict_entry(module.attr("__dict__"), py::str("listen"));
        if (own && own.is(original)) py::setattr(module, "listen", recording);
    }
}

void quiet_listeners(py::handle context, py::list& saved, py::handle ns) {
    if (!PyDict_Check(ns.ptr())) return;
    const unsigned long reloading = PyThread_get_thread_ident();
    py::list asked;
    context.attr("asked_listeners") = asked;
    py::object run = py::reinterpret_borrow<py::object>(ns);
    py::object api = pyutil::loaded_module("sqlalchemy.event.api");
    py::object contains =
        api ? pyutil::dict_entry(api.attr("__dict__"), py::str("contains")) : py::object();
    for (const char* name : kListenModules) {
        py::object module = pyutil::loaded_module(name);
        if (!module) continue;
        py::object original = pyutil::dict_entry(module.attr("__dict__"), py::str("listen"));
        if (!original) continue;
        py::cpp_function quiet(
            [original, run, reloading, asked, contains](py::args args,
                                                        py::kwargs kwargs) -> py::object {
                if (PyThread_get_thread_ident() == reloading) {
                    // Noted for after the apply; another module's function listens at once, as
                    // before, where the apply finds no live target for it.
                    bool body = args.size() >= 3 && calling_module_body().is(run);
                    if (body)
                        pyutil::require(
                            PyList_Append(asked.ptr(), registration(args, kwargs).ptr()));
                    py::handle function = args.size() > 2         ? py::handle(args[2])
                                          : kwargs.contains("fn") ? py::handle(kwargs["fn"])
                                                                  : py::handle();
                    if (function && PyFunction_Check(function.ptr()) &&
                        PyFunction_GET_GLOBALS(function.ptr()) == run.ptr()) {
                        // An event that the target has not (`"lod"`) fails the run, as it fails
                        // a fresh run's `listen`; asking adds nothing.
                        if (body && contains) contains(args[0], args[1], args[2]);
                        return py::none();
                    }
                }
                return original(*args, **kwargs);
            },
            py::name("listen"));
        saved.append(py::make_tuple(module, original));
        py::setattr(module, "listen", quiet);
    }
}

void note_asked_listeners(py::handle context, py::handle plugin) {
    py::object asked = py::getattr(context, "asked_listeners", py::none());
    if (asked.is_none() || plugin.attr("listener_primitives").is_none()) return;
    py::object ns = context.attr("pair")[py::int_(1)];
    py::object name = pyutil::dict_entry(ns, py::str("__name__"));
    if (!name || !PyUnicode_Check(name.ptr())) return;
    py::dict program = plugin.attr("listeners_before");
    py::list before = program.contains(name) ? copy_of(program[name]) : py::list();
    plugin.attr("asked_listeners")[name] = py::make_tuple(ns, asked, before);
}

void forget_asked_listeners(py::handle plugin) {
    plugin.attr("asked_listeners").attr("clear")();
    // What the ledger holds as the save begins: a definition made anew over the live module
    // may run its decorator before the save's run has ended.
    py::dict before;
    for (auto item : py::dict(plugin.attr("program_listeners")))
        before[item.first] = copy_of(item.second);
    plugin.attr("listeners_before") = before;
    // A save that begins no burst, or the first of a burst, follows applies that no rollback
    // can undo any more: their changes are the program's for good.
    py::object engine = core::published_engine();
    py::object patcher = engine.is_none() ? engine : py::getattr(engine, "patcher", py::none());
    py::object burst =
        patcher.is_none() ? patcher : py::getattr(patcher, "burst_actions", py::none());
    if (burst.is_none() || py::len(burst) == 0) plugin.attr("listener_changes") = py::list();
}

void settle_listeners(py::handle plugin, py::handle actions) {
    py::dict asked = plugin.attr("asked_listeners");
    if (py::len(asked) == 0) return;
    py::list runs = py::list(asked.attr("items")());
    asked.attr("clear")();
    py::list changes = plugin.attr("listener_changes");
    py::set ids = identities(actions);
    for (py::handle item : runs) {
        py::str name = item[py::int_(0)];
        py::object run_ns = item[py::int_(1)][py::int_(0)];
        py::object live = pyutil::loaded_module(name.cast<std::string>().c_str());
        if (!live) continue;
        py::object live_ns = live.attr("__dict__");
        if (live_ns.is(run_ns)) continue;
        std::optional<py::list> fresh =
            over_live_module(item[py::int_(1)][py::int_(1)], run_ns, live_ns);
        if (!fresh) continue;
        py::tuple change = settle_module(plugin, name, *fresh, item[py::int_(1)][py::int_(2)]);
        changes.append(py::make_tuple(ids, change));
    }
}

void put_listeners_back(py::handle plugin, py::handle undone) {
    py::dict program = plugin.attr("program_listeners");
    py::object logger = plugin.attr("logger");
    // A save whose apply failed: what the apply added goes, and the ledger is as the run found it.
    py::dict asked = plugin.attr("asked_listeners");
    for (py::handle item : py::list(asked.attr("items")())) {
        py::str name = item[py::int_(0)];
        py::list before = item[py::int_(1)][py::int_(2)];
        for (py::handle entry : made_since(plugin, name, before))
            removed(remove_of(plugin), entry, logger);
        program[name] = copy_of(before);
    }
    asked.attr("clear")();
    py::list changes = plugin.attr("listener_changes");
    if (py::len(changes) == 0) return;
    py::set actions = identities(undone);
    py::list left;
    // The latest change first: each puts back the listeners that the one before it left.
    for (size_t i = py::len(changes); i-- > 0;) {
        py::tuple item = changes[i];
        bool was_undone = false;
        for (py::handle id : item[0]) was_undone = was_undone || actions.contains(id);
        if (!was_undone) {
            left.insert(0, item);
            continue;
        }
        py::tuple change = item[1];
        for (py::handle entry : change[3]) removed(remove_of(plugin), entry, logger);
        for (py::handle entry : change[2]) listened(listen_of(plugin), entry, logger);
        program[change[0]] = copy_of(change[1]);
    }
    plugin.attr("listener_changes") = left;
}

}  // namespace tolcore::integrations
