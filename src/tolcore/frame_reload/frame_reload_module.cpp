/*
 * Assembles the frame-reload module and publishes its handlers and helpers as builtins, where
 * generated prologues reach them without an import. Declaring the module only registers the body.
 * The body's order matters where a later step uses an earlier result, as the handlers do with the
 * error-breakpoint class. The builtins are process-wide and outlast the body.
 */
#include "tolcore/frame_reload/frame_reload_module.hpp"

#include "tolcore/core/errors.hpp"
#include "tolcore/frame_reload/contract.hpp"
#include "tolcore/frame_reload/error_breakpoint.hpp"
#include "tolcore/frame_reload/fingerprints.hpp"
#include "tolcore/frame_reload/handlers.hpp"
#include "tolcore/frame_reload/instrumenter.hpp"
#include "tolcore/frame_reload/live_frame.hpp"
#include "tolcore/frame_reload/manager.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::frame_reload {

namespace {

void body(py::module_& m) {
    py::list all;
    for (const char* name :
         {"FrameReloadManager", "UpdateFrame", "FrameInstrumenter", "FunctionRecord"})
        all.append(name);
    m.attr("__all__") = all;

    // Binds the class in the module itself, so its result is not needed here.
    make_code_fingerprint_class(m);
    m.attr("FunctionRecord") = make_function_record_class(m);
    live_frame_class(m);
    m.attr("FrameInstrumenter") = make_frame_instrumenter_class(m);
    update_frame_class(m);
    m.attr("HandlerResult") = make_handler_result_class(m);
    py::object error_breakpoint = make_error_breakpoint_class(m);
    m.attr("ErrorBreakpoint") = error_breakpoint;
    m.def("find_caller_frame", &find_caller_frame,
          "The user frame that called the current handler, or None.");
    // The builtins below pick handlers by position: 0 method, 1 function, 2 module, 3 class.
    // Reordering this array without changing those indices would give prologues the wrong handler.
    py::object handlers[] = {make_method_handler_class(m, error_breakpoint),
                             make_function_handler_class(m, error_breakpoint),
                             make_module_handler_class(m, error_breakpoint),
                             make_class_handler_class(m, error_breakpoint)};
    for (auto& handler : handlers) m.attr(handler.attr("__name__")) = handler;

    py::module_ builtins = pyutil::import_module("builtins");
    builtins.attr("__function_frame_reload_handler__") = handlers[1];
    builtins.attr("__method_frame_reload_handler__") = handlers[0];
    builtins.attr("__module_frame_reload_handler__") = handlers[2];
    builtins.attr("__class_frame_reload_handler__") = handlers[3];
    builtins.attr("__ReturnFromModule__") = core::errors_module().attr("ReturnFromModule");

    // Set by the first restart, never taken back: a frame restarted once keeps its mode.
    if (!py::hasattr(builtins, kRestartedVar))
        py::setattr(builtins, kRestartedVar, py::bool_(false));

    m.def("park_sleep", &park_sleep, "One pause of 0.1 s of a parked frame.");
    // Read back from the module, so it must follow the definition above; both names then refer to
    // one function object.
    builtins.attr("__zt_sleep__") = m.attr("park_sleep");

    m.attr("FrameReloadManager") = make_frame_reload_manager_class(m);
}

}  // namespace

// Has to run before frame_reload_module(), which asks for the module by the name registered here.
void declare_frame_reload_module() {
    pyutil::declare_lazy_submodule("frame_reload", &body);
}

py::module_ frame_reload_module() {
    return pyutil::lazy_submodule("frame_reload");
}

}  // namespace tolcore::frame_reload
