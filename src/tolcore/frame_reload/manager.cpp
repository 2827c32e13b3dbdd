#include "tolcore/frame_reload/manager.hpp"

#include "tolcore/compat.hpp"
#include "tolcore/core/locator.hpp"
#include "tolcore/frame_reload/contract.hpp"
#include "tolcore/frame_reload/fingerprints.hpp"
#include "tolcore/frame_reload/frame_services.hpp"
#include "tolcore/frame_reload/live_frame.hpp"
#include "tolcore/objects/module/registry.hpp"
#include "tolcore/objects/package.hpp"
#include "tolcore/objects/values/function.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/source_model/symbols.hpp"
#include "tolcore/utils/frames.hpp"

namespace tolcore::frame_reload {

namespace {

// The frame a thread is held in: the first frame outward of the debugger back end's waiting
// point and of its own frames; None when the back end does not hold the thread.
py::object held_frame(py::handle innermost) {
    bool waiting = false;
    for (py::object frame = py::reinterpret_borrow<py::object>(innermost); !frame.is_none();
         frame = frame.attr("f_back")) {
        if (utils::is_pydevd_suspend_frame(frame)) {
            waiting = true;
            continue;
        }
        if (waiting && !services::is_back_end_frame(frame)) return frame;
    }
    return py::none();
}

// Code that a definition of a watched module holds without a prologue of its own: a function
// defined inside another function (a closure, a decorator's wrapper) or a comprehension.
bool runs_nested_code(py::handle code) {
    py::handle qualname = compat::code_qualname(reinterpret_cast<PyCodeObject*>(code.ptr()));
    return pyutil::truth(qualname.attr("__contains__")(".<locals>."));
}

// Why a held frame of a watched module keeps its old code, or nullptr when it can restart.
const char* why_kept(py::handle frame) {
    py::object code = frame.attr("f_code");
    if (compat::is_resumable_code(reinterpret_cast<PyCodeObject*>(code.ptr())))
        return "the frame of a generator or a coroutine cannot restart";
    if (!is_instrumented_code(code)) {
        py::object name = code.attr("co_name");
        for (const char* comprehension : {"<listcomp>", "<setcomp>", "<dictcomp>"})
            if (name.equal(py::str(comprehension)))
                return "the frame of a comprehension cannot restart";
        return "a function defined inside another function cannot restart";
    }
    // Code below a class body that has no prologue (a class nested in another) names no
    // definition.
    if (load_fingerprint(code).is_none()) return "a method of a nested class cannot restart";
    return nullptr;
}

// The dotted name of the definition a held frame runs, also for code that names none.
py::object kept_name(py::handle frame, py::handle module) {
    py::object code = frame.attr("f_code");
    py::object fingerprint = load_fingerprint(code);
    if (!fingerprint.is_none()) return fingerprint.attr("fullname");
    py::handle qualname = compat::code_qualname(reinterpret_cast<PyCodeObject*>(code.ptr()));
    return py::str("{}.{}").format(module.attr("fullname"), qualname);
}

// The dotted name of the module's definition whose update changes the code a held frame runs:
// for nested code, the definition it lies in (`m.make` for `m.make.<locals>.work`).
py::object changed_name(py::handle frame, py::handle module) {
    py::object name = kept_name(frame, module);
    if (is_instrumented_code(frame.attr("f_code"))) return name;
    return name.attr("split")(".<locals>.", 1)[py::int_(0)];
}

// Records the held frames that can restart; returns those of watched modules that run
// instrumented code and cannot, as (frame, module) pairs.
py::list collect(py::handle self) {
    py::dict live_frames;
    py::list kept;
    self.attr("live_frames") = live_frames;
    py::dict frames = pyutil::import_module("sys").attr("_current_frames")();
    py::object current = pyutil::import_module("threading").attr("current_thread")().attr("ident");
    py::object registry = core::engine().attr("module_registry");
    py::object abspath = pyutil::import_module("os").attr("path").attr("abspath");
    for (auto item : frames) {
        if (item.first.equal(current)) continue;
        py::object frame = held_frame(item.second);
        if (frame.is_none() || live_frames.contains(frame)) continue;
        py::object code = frame.attr("f_code");
        if (!is_instrumented_code(code) && !runs_nested_code(code)) continue;
        py::dict modules =
            objects::modules_of_file(registry, abspath(frame.attr("f_code").attr("co_filename")));
        if (modules.empty()) continue;
        py::object module = py::reinterpret_borrow<py::object>(modules.begin()->second);
        if (why_kept(frame)) {
            kept.append(py::make_tuple(frame, module));
            continue;
        }
        live_frames[frame] = make_live_frame(module, frame, self, py::cast<long>(item.first),
                                             py::cast<long>(frame.attr("f_lineno")));
    }
    return kept;
}

void collect_live_frames(py::handle self) {
    collect(self);
}

bool is_innermost(py::handle self, py::handle live) {
    py::object frame = live.attr("py_obj");
    for (auto item : py::dict(self.attr("live_frames"))) {
        if (item.second.is(live)) continue;
        for (py::object f = item.second.attr("py_obj"); !f.is_none(); f = f.attr("f_back"))
            if (f.is(frame)) return false;
    }
    return true;
}

py::object current_frame(py::handle self) {
    py::dict live_frames = self.attr("live_frames");
    PyFrameObject* current = PyEval_GetFrame();
    py::object frame =
        current ? py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(current))
                : py::object(py::none());
    for (; !frame.is_none(); frame = frame.attr("f_back"))
        if (live_frames.contains(frame)) return live_frames[frame];
    pyutil::raise(PyExc_RuntimeError, "Cannot retrieve current frame");
}

bool is_function_symbol(py::handle symbol) {
    return py::isinstance<source_model::FunctionSymbol>(symbol);
}

// The frame runs a function's code (a module or class body has no fast locals of its own).
bool runs_function(py::handle live) {
    long flags = py::cast<long>(live.attr("py_obj").attr("f_code").attr("co_flags"));
    return (flags & CO_OPTIMIZED) != 0;
}

py::list innermost_records(py::handle self) {
    py::list records;
    for (auto item : py::dict(self.attr("live_frames")))
        if (is_innermost(self, item.second)) records.append(item.second);
    return records;
}

py::object update_for(py::handle self, py::handle live) {
    return make_update_frame(live, self, self.attr("frame_instrumenter"), self.attr("debugger"));
}

py::list prepare_reload(py::handle self, py::handle module) {
    collect_live_frames(self);
    py::list result;
    for (py::handle live : innermost_records(self)) {
        if (!py::object(live.attr("module")).equal(py::reinterpret_borrow<py::object>(module)))
            continue;
        // Functions wait for the module's update.
        if (runs_function(live) || is_function_symbol(live.attr("source_symbol"))) continue;
        if (live.attr("symbol_before").is_none())
            live.attr("symbol_before") = module.attr("symbol");
        module.attr("preprocess")();
        live.attr("symbol_after") = module.attr("symbol");
        result.append(update_for(self, live));
    }
    for (py::handle action : result) action.attr("execute")(py::list());
    return result;
}

py::list update_frames(py::handle self, py::handle actions) {
    py::object function_kind = objects::objects_package().attr("Function");
    py::object function_update = function_kind.attr("Update");
    py::object function_remade = function_kind.attr("DeepUpdate");
    // By the full name of the definition: the functions that got new code in place, and those
    // that the reload made anew (their decorators changed), whose live value is another object.
    py::dict updates, remade;
    for (py::handle action : actions) {
        if (py::isinstance(action, function_update))
            updates[action.attr("obj").attr("symbol").attr("full_name")] = action;
        else if (py::isinstance(action, function_remade))
            remade[action.attr("obj").attr("symbol").attr("full_name")] = action;
    }
    py::list result;
    // A held frame that cannot restart runs its old code on: the user is told, when the reload
    // changed its definition.
    for (py::handle pair : collect(self)) {
        py::tuple kept = py::reinterpret_borrow<py::tuple>(pair);
        py::object changed = changed_name(kept[0], kept[1]);
        const char* why = why_kept(kept[0]);
        if (why && (updates.contains(changed) || remade.contains(changed)))
            tell_frame_kept(kept_name(kept[0], kept[1]), why);
    }
    for (py::handle live : innermost_records(self)) {
        py::object symbol = live.attr("source_symbol");
        if (!is_function_symbol(symbol)) continue;
        py::object fullname = live.attr("fullname");
        py::object update = updates.attr("get")(fullname);
        py::object made_anew = py::none();
        if (update.is_none()) {
            // The definition's new function, inside the value the name now holds; the tree
            // still has the old function, whose code the frame runs.
            update = remade.attr("get")(fullname);
            if (!update.is_none()) {
                // The function behind the new value, as its kind finds it (through the
                // decorators' wrappers); the one of the definition, made instrumented.
                py::object inner = update.attr("new_obj").cast<objects::Function&>().get_function();
                if (carries_fingerprint_of(inner, fullname)) made_anew = inner;
            }
            if (made_anew.is_none()) update = py::none();
        }
        if (!update.is_none()) {
            live.attr("symbol_after") = update.attr("new_obj").attr("symbol");
            if (live.attr("symbol_before").is_none())
                live.attr("symbol_before") = update.attr("obj").attr("symbol");
            live.attr("function_after") = made_anew;
        } else {
            // Unchanged: it restarts at its line.
            live.attr("symbol_before") = symbol;
        }
        result.append(update_for(self, live));
    }
    for (py::handle action : result) action.attr("execute")(actions);
    return result;
}

}  // namespace

py::object make_frame_reload_manager_class(py::module_& m) {
    py::object any = pyutil::import_module("typing").attr("Any");
    py::object builtins = pyutil::import_module("builtins");
    auto made_per_instance = [](py::object factory) {
        py::dict kwargs;
        kwargs["default_factory"] = factory;
        kwargs["init"] = false;
        return pyutil::dataclass_field(py::kwargs(kwargs));
    };
    return pyutil::ClassBuilder(m, "FrameReloadManager")
        .doc("Restarts the frames held by the debugger that run code a reload changes.")
        .field("core", any)
        .field("debugger", any)
        .field("frame_instrumenter", any)
        .field("actions", any, made_per_instance(builtins.attr("list")))
        .field("live_frames", any, made_per_instance(builtins.attr("dict")))
        .def("update_frames", &update_frames, py::arg("actions"))
        .def("prepare_reload", &prepare_reload, py::arg("module"))
        .def("collect_live_frames", &collect_live_frames)
        .def("current_frame", &current_frame)
        .def("is_innermost", &is_innermost, py::arg("live_frame"))
        .build_dataclass();
}

}  // namespace tolcore::frame_reload
