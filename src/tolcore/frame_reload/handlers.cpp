#include "tolcore/frame_reload/handlers.hpp"

#include "tolcore/code_tools/code_objects.hpp"
#include "tolcore/core/errors.hpp"
#include "tolcore/core/guards.hpp"
#include "tolcore/core/locator.hpp"
#include "tolcore/frame_reload/contract.hpp"
#include "tolcore/frame_reload/error_breakpoint.hpp"
#include "tolcore/frame_reload/fingerprints.hpp"
#include "tolcore/frame_reload/frame_reload_module.hpp"
#include "tolcore/frame_reload/frame_services.hpp"
#include "tolcore/frame_reload/instrumenter.hpp"
#include "tolcore/objects/module/registry.hpp"
#include "tolcore/objects/values/function.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/common.hpp"
#include "tolcore/utils/frames.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::frame_reload {

namespace {

py::object result(py::handle ret, py::handle error) {
    return frame_reload_module().attr("HandlerResult")(ret, error);
}

// The live frame of the restarted frame, from the engine's frame-reload manager.
py::object current_live_frame() {
    py::object manager = core::engine().attr("frame_reload_manager");
    if (manager.is_none()) pyutil::assertion_failed();
    return manager.attr("current_frame")();
}

// The frame's prologue took over: a later run of it goes on with the frame's own statements.
void mark_stale(py::handle live, bool write_back) {
    py::object frame = live.attr("py_obj");
    frame.attr("f_locals")[pyutil::name<"__zt_mode__">()] = py::str(kStale);
    if (write_back) utils::locals_to_fast(frame);
}

py::object thread_of(py::handle live) {
    long ident = py::cast<long>(live.attr("thread_id"));
    for (py::handle thread : pyutil::import_module("threading").attr("enumerate")()) {
        py::object its = thread.attr("ident");
        if (!its.is_none() && py::cast<long>(its) == ident)
            return py::reinterpret_borrow<py::object>(thread);
    }
    pyutil::raise(PyExc_IndexError, "list index out of range");
}

// Stepping goes on in the restarted user frame.
void continue_stepping_in(py::handle thread, py::handle frame) {
    py::object info = py::getattr(thread, "additional_info", py::none());
    if (!info.is_none()) info.attr("pydev_step_stop") = frame;
}

// The live module that the live frame's globals name.
py::object module_of_frame(py::handle live, bool log_missing) {
    py::object globals = live.attr("py_obj").attr("f_globals");
    py::object file = globals[py::str("__file__")];
    py::object name = globals[py::str("__name__")];
    py::object path = pyutil::import_module("os").attr("path").attr("abspath")(file);
    py::object registry = core::engine().attr("module_registry");
    py::object module = objects::modules_of_file(registry, path).attr("get")(name);
    if (module.is_none()) {
        if (log_missing) {
            py::dict fields;
            fields["file"] = utils::anonymize_path(path);
            fields["fullname"] = utils::anonymize_dotted(py::str(name));
            utils::log_error(py::str("Could not retrieve module."), fields);
        }
        pyutil::assertion_failed();
    }
    return module;
}

// The live function of `module`'s object tree whose code carries the fingerprint named
// `fullname`, or None.
py::object function_in_tree(py::handle module, py::handle fullname) {
    for (auto item : py::dict(module.attr("flatten")())) {
        auto node = py::cast<objects::NodePtr>(item.second);
        auto* function = dynamic_cast<objects::Function*>(node.get());
        if (!function) continue;
        py::object fingerprint = load_fingerprint(function->function_code());
        if (!fingerprint.is_none() && py::object(fingerprint.attr("fullname")).equal(fullname))
            return function->get_function();
    }
    return py::none();
}

// The live function whose code carries the live frame's fingerprint, or None.
py::object function_of_frame(py::handle live) {
    // A definition that the reload made anew: the tree holds the old function still.
    py::object made_anew = live.attr("function_after");
    if (!made_anew.is_none()) return made_anew;
    py::object fullname = live.attr("fingerprint").attr("fullname");
    py::object module = live.attr("module");
    py::object found = function_in_tree(module, fullname);
    if (!found.is_none()) return found;
    // A module that this reload left alone has the tree of its last update, or none at all
    // when no save has touched it yet: its live namespace is read again before the function
    // counts as gone from its source. A namespace that cannot be read (the module reported
    // why) leaves the look-up as it was.
    try {
        module.attr("process")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
    found = function_in_tree(module, fullname);
    if (!found.is_none()) return found;
    py::dict fields;
    fields["Module"] = utils::anonymize_dotted(module.attr("fullname"));
    utils::log_error(py::str("Could not retrieve method from module."), fields);
    return py::none();
}

// The definition of a restarted frame is gone: the frame parks, as after a failure of new code.
py::object park_without_code(py::handle cls, py::handle live) {
    py::str text = py::str(
                       "The definition of {} that a restarted frame runs is no longer in its "
                       "source; the frame waits.")
                       .format(live.attr("fullname"));
    report_missing_code(cls, text);
    return result(py::none(), pyutil::import_module("builtins").attr("RuntimeError")(text));
}

// Runs the new code (`run` returns its result) guarded for the Exception family only: a
// failure is reported and parks the frame.
template <class Run>
py::object run_new_code(py::handle cls, Run&& run) {
    try {
        return result(run(), py::none());
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        // The user sees where the new code failed: the exception carries its traceback.
        py::object exception = e.value();
        if (e.trace()) PyException_SetTraceback(exception.ptr(), e.trace().ptr());
        cls.attr("on_error")(exception);
        return result(py::none(), exception);
    }
}

// What phase one of a function restart finds.
struct FunctionRestart {
    py::object live, function, thread, frame;
};

py::object restart_function(py::handle cls, FunctionRestart& restart, py::handle args,
                            py::handle kwargs) {
    return run_new_code(cls, [&] {
        py::object ret = restart.function(*py::reinterpret_borrow<py::object>(args),
                                          **py::reinterpret_borrow<py::object>(kwargs));
        // The new call ended without reaching the line it was to stop at (a branch it no
        // longer takes): the thread's later calls pass that line.
        services::drop_stops(services::bridge(), py::cast<long>(restart.live.attr("thread_id")));
        continue_stepping_in(restart.thread, restart.frame);
        return ret;
    });
}

py::object method_new(py::handle cls, py::handle args, py::handle kwargs, py::handle mementos) {
    FunctionRestart restart;
    core::internal_guard([&] {
        restart.live = current_live_frame();
        mark_stale(restart.live, /*write_back=*/false);
        restart.function = function_of_frame(restart.live);
        restart.thread = thread_of(restart.live);
        restart.frame = find_caller_frame();
        if (!restart.function.is_none()) restore_mementos(mementos);
    });
    if (restart.function.is_none()) return park_without_code(cls, restart.live);
    return restart_function(cls, restart, args, kwargs);
}

py::object function_new(py::handle cls, py::handle function, py::handle args, py::handle kwargs,
                        py::handle mementos) {
    FunctionRestart restart;
    core::internal_guard([&] {
        restart.live = current_live_frame();
        restart.function = py::reinterpret_borrow<py::object>(function);
        restart.thread = thread_of(restart.live);
        restart.frame = find_caller_frame();
        restore_mementos(mementos);
    });
    return restart_function(cls, restart, args, kwargs);
}

// The module body restarts in the live module's own namespace, where every reference the
// program holds to its globals looks.
py::object module_new(py::handle cls, py::handle mementos) {
    py::object module;
    core::internal_guard([&] {
        py::object live = current_live_frame();
        mark_stale(live, /*write_back=*/true);
        module = module_of_frame(live, /*log_missing=*/true);
        restore_mementos(mementos);
    });
    return run_new_code(cls, [&]() -> py::object {
        module.attr("preprocess")();
        try {
            module.attr("load")();
        } catch (py::error_already_set& e) {
            if (!e.matches(core::errors_module().attr("ReturnFromModule"))) throw;
        }
        return module.attr("py_obj");
    });
}

// Fills the class cell of a class body run anew once the class exists: the running class body
// stores its own cell, which the class fills, and the new methods close over the new one.
py::object class_cell_setter(py::module_& m) {
    return pyutil::ClassBuilder(m, "_ClassCellSetter")
        .doc("Gives a restarted class body's class cell the class that is made.")
        .def("__init__", [](py::handle self, py::handle cell) { self.attr("cell") = cell; })
        .def("__set_name__",
             [](py::handle self, py::handle owner, py::handle name) {
                 self.attr("cell").attr("cell_contents") = owner;
                 py::delattr(owner, name);
             })
        .build();
}

py::object class_new(py::handle cls, py::handle mementos) {
    py::object live, body;
    core::internal_guard([&] {
        live = current_live_frame();
        mark_stale(live, /*write_back=*/false);
        py::object module = module_of_frame(live, /*log_missing=*/false);
        py::object tree =
            code_tools::code_objects_module().attr("CodeNode")(module.attr("get_code")());
        py::object qualname = live.attr("py_obj").attr("f_locals")[py::str("__qualname__")];
        body = py::none();
        for (auto item : py::dict(tree.attr("descendants"))) {
            py::object node = py::reinterpret_borrow<py::object>(item.second);
            if (py::object(node.attr("full_name")).equal(qualname)) {
                body = node.attr("py_obj");
                break;
            }
        }
        if (!body.is_none()) restore_mementos(mementos);
    });
    if (body.is_none()) return park_without_code(cls, live);
    return run_new_code(cls, [&]() -> py::object {
        py::dict ns;
        pyutil::import_module("builtins")
            .attr("exec")(body, live.attr("py_obj").attr("f_globals"), ns);
        py::object cell = ns.attr("pop")("__classcell__", py::none());
        if (!cell.is_none())
            ns["__zt_class_cell__"] = frame_reload_module().attr("_ClassCellSetter")(cell);
        return ns;
    });
}

// A class whose calls run `__new__` and return what it returns: a HandlerResult.
template <class New, class... Extra>
py::object handler_class(py::module_& m, const char* name, py::handle base, New&& make,
                         const char* doc, const Extra&... extra) {
    return pyutil::ClassBuilder(m, name, py::make_tuple(base))
        .doc(doc)
        .def_staticmethod("__new__", std::forward<New>(make), extra...)
        .build();
}

}  // namespace

py::object make_handler_result_class(py::module_& m) {
    py::object any = pyutil::import_module("typing").attr("Any");
    m.attr("_ClassCellSetter") = class_cell_setter(m);
    return pyutil::ClassBuilder(m, "HandlerResult")
        .doc("What a frame-reload handler gives the prologue: the value and the new code's error.")
        .field("ret", any, py::none())
        .field("error", any, py::none())
        .dataclass_option("repr", py::bool_(false))
        .build_dataclass();
}

py::object make_method_handler_class(py::module_& m, py::handle error_breakpoint) {
    return handler_class(m, "MethodFrameReloadHandler", error_breakpoint, &method_new,
                         "Restarts a function or method frame with the function's new code.",
                         py::arg("cls"), py::arg("args"), py::arg("kwargs"), py::arg("mementos"));
}

py::object make_function_handler_class(py::module_& m, py::handle error_breakpoint) {
    return handler_class(m, "FunctionFrameReloadHandler", error_breakpoint, &function_new,
                         "Restarts a function frame with a given function.", py::arg("cls"),
                         py::arg("function"), py::arg("args"), py::arg("kwargs"),
                         py::arg("mementos"));
}

py::object make_module_handler_class(py::module_& m, py::handle error_breakpoint) {
    return handler_class(m, "ModuleFrameReloadHandler", error_breakpoint, &module_new,
                         "Restarts a module body with the module's new code.", py::arg("cls"),
                         py::arg("mementos"));
}

py::object make_class_handler_class(py::module_& m, py::handle error_breakpoint) {
    return handler_class(m, "ClassFrameReloadHandler", error_breakpoint, &class_new,
                         "Restarts a class body with the class's new code.", py::arg("cls"),
                         py::arg("mementos"));
}

py::object find_caller_frame() {
    py::object own = py::getattr(frame_reload_module(), "__file__", py::none());
    PyFrameObject* current = PyEval_GetFrame();
    if (!current) return py::none();
    py::object frame = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(current));
    while (!frame.is_none()) {
        if (own.is_none() || !py::object(frame.attr("f_code").attr("co_filename")).equal(own))
            return frame;
        frame = frame.attr("f_back");
    }
    return py::none();
}

void park_sleep() {
    utils::sleep(py::float_(0.1));
}

}  // namespace tolcore::frame_reload
