/*
 * Holds a running Python frame as a node of the object tree, and the action that restarts it on
 * new code. The action works out the line to stop at, asks the instrumenter to jump the frame to
 * its prologue, and only after a successful jump asks the debugger to stop there. A refused jump
 * ends quietly for an unchanged definition, and otherwise with a notice and a resumed thread. The
 * frame's symbols before and after the reload must be filled in between its construction and the
 * action's execution. Both classes are registered with pybind11 on first request and handed out
 * again later.
 */
#include "tolcore/frame_reload/live_frame.hpp"

#include "tolcore/frame_reload/contract.hpp"
#include "tolcore/frame_reload/fingerprints.hpp"
#include "tolcore/frame_reload/frame_reload_module.hpp"
#include "tolcore/frame_reload/frame_services.hpp"
#include "tolcore/objects/base/kind_bindings.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/source_index/line_mapping.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::frame_reload {

using objects::NodePtr;

// ---- LiveFrame

void LiveFrame::post_init() {
    py::object code = py_obj.attr("f_code");
    // A relative `co_filename` is resolved against the working directory at this moment:
    // "pkg/a.py" with "/srv" current gives "/srv/pkg/a.py".
    path = pyutil::import_module("os").attr("path").attr("abspath")(code.attr("co_filename"));
    func_name = py::cast<std::string>(code.attr("co_name"));
    name = func_name;
}

// Builds a new record from the frame's own code object on each call, so `start_line` is that of
// the code the frame is running, not of the reloaded definition.
py::object LiveFrame::code() const {
    return frame_reload_module().attr("FunctionRecord")(py_obj.attr("f_code"));
}

// A code object without a fingerprint is an assertion failure, not None, so the name lookups built
// on this one need a frame whose code has one.
py::object LiveFrame::fingerprint() const {
    py::object found = load_fingerprint(py_obj.attr("f_code"));
    if (found.is_none()) pyutil::assertion_failed();
    return found;
}

std::string LiveFrame::fullname() const {
    return py::cast<std::string>(fingerprint().attr("fullname"));
}

std::string LiveFrame::fingerprint_relative_name() const {
    return py::cast<std::string>(fingerprint().attr("relative_name"));
}

// Looks the frame up by its fingerprint's relative name in the module's symbol. Without an owning
// module or a module symbol the answer is None, and the fingerprint is then not read at all.
py::object LiveFrame::source_symbol() const {
    auto owner = module();
    if (!owner) return py::none();
    py::object symbol = owner->symbol();
    if (symbol.is_none()) return py::none();
    return symbol.attr("get")(py::str(fingerprint_relative_name()));
}

// Two nodes are equal when they wrap the very same frame object; two calls of one function stay
// distinct. The bound `__hash__` hashes that same object, which keeps the two consistent.
objects::Equality LiveFrame::equals(const BaseObject& other) const {
    auto* frame = dynamic_cast<const LiveFrame*>(&other);
    return frame && frame->py_obj.is(py_obj) ? objects::Equality::equal
                                             : objects::Equality::unequal;
}

// `jump_to_handler` calls this after the interpreter has accepted the new line, so a refused jump
// leaves the frame's trace function in place.
void LiveFrame::disable() {
    py_obj.attr("f_trace") = py::none();
}

// ---- UpdateFrame

LiveFrame& UpdateFrame::live_frame() const {
    // The cast yields null for an empty `obj` as well as for another kind of node, so both end in
    // the TypeError.
    auto* frame = dynamic_cast<LiveFrame*>(obj.get());
    if (!frame) throw py::type_error("an UpdateFrame restarts a LiveFrame");
    return *frame;
}

// `record` comes first, so it has run even when the jump is refused further down. `symbol_before`
// is required; `symbol_after` may be None, and the line then stays unmapped.
void UpdateFrame::execute(py::list actions) {
    utils::log_info(py::str("Executing UpdateFrame"));
    record(actions);
    LiveFrame& live = live_frame();
    if (live.symbol_before.is_none()) pyutil::assertion_failed();
    long line = live.last_f_lineno;
    if (!live.symbol_after.is_none())
        line = source_index::map_line(live.symbol_before.attr("span"),
                                      live.symbol_after.attr("span"), line);
    // A frame that stands in its prologue (parked after a failure, or held on its first line)
    // has run none of its statements: it stops at the first statement of its new definition.
    // Its line need not lie in the definition it is mapped from, which may be one whose code it
    // never ran (a failed or deleted definition). A module body has no such definition.
    py::object code = live.code();
    if (live.last_f_lineno == py::cast<long>(code.attr("start_line")) &&
        !py::str("<module>").equal(code.attr("name"))) {
        py::object definition = live.source_symbol();
        py::object start = definition.is_none() ? py::object(py::none())
                                                : py::getattr(definition.attr("span"),
                                                              "body_start_line", py::none());
        if (!start.is_none()) line = py::cast<long>(start);
    }
    try {
        frame_instrumenter.attr("jump_to_handler")(py::cast(obj));
    } catch (py::error_already_set& e) {
        // ValueError covers both a line the interpreter refused and a thread not held in time;
        // anything else goes up to the caller.
        if (!e.matches(PyExc_ValueError)) throw;
        // The interpreter would not move the frame ("Couldn't jump" is logged). One whose
        // definition the reload left as it was has no new code to miss: it stays where the
        // debugger holds it (another thread held by a "suspend all" at a call, say).
        if (live.symbol_after.is_none()) return;
        // A changed one keeps its old code, as it would without a debugger, and its thread
        // runs on.
        tell_frame_kept(py::str(live.fullname()),
                        "the interpreter cannot move it from where it is held, and its thread "
                        "runs on");
        services::resume_thread(debugger, live.thread_id);
        return;
    }
    // Reached only once the frame has been moved to its prologue; `line` is where it should stop
    // after running on from there.
    services::stop_at(debugger, line, live.thread_id, live.symbol_before);
}

void tell_frame_kept(py::handle name, const char* why) {
    utils::print_notice(py::str(settings::constant("FRAME_KEPT_NOTICE"))
                            .format(py::arg("name") = name, py::arg("why") = why));
}

// ---- kinds and classes

objects::Kind& live_frame_kind() {
    static objects::Kind& kind =
        objects::declare_kind<LiveFrame>(objects::base_object_kind(), "Frame");
    return kind;
}

const objects::ActionKind& update_frame_kind() {
    // The lambda sets `make` before the static is initialised, so no caller can get the kind
    // without its factory.
    static const objects::ActionKind& kind = []() -> const objects::ActionKind& {
        objects::ActionKind& k = objects::derive_action(
            objects::action_kind(), {.name = "Update", .public_class = "UpdateFrame"});
        k.make = &objects::make_action_as<UpdateFrame>;
        return k;
    }();
    return kind;
}

namespace {

// Made once per process (pybind11 registers a class once) and bound again by a later module
// body.
PyObject* live_frame_type = nullptr;
PyObject* update_frame_type = nullptr;

py::object register_live_frame(py::module_& m) {
    auto cls =
        objects::bind_kind<LiveFrame, objects::BaseObject>(m, live_frame_kind(), "LiveFrame");
    // The symbols before and after are not arguments here: they are set through the properties
    // below, before an UpdateFrame executes.
    cls.def(py::init([](py::handle module, py::object py_obj, py::object manager, long thread_id,
                        long last_f_lineno) {
                NodePtr owner = py::cast<NodePtr>(module);
                NodePtr node = live_frame_kind().create_for(
                    {owner, std::move(py_obj), py::none(), nullptr, py::none()});
                auto& frame = static_cast<LiveFrame&>(*node);
                // These fields are filled in after the node exists, so code that runs during its
                // creation, such as `post_init`, must not rely on them.
                frame.frame_reload_manager = std::move(manager);
                frame.thread_id = thread_id;
                frame.last_f_lineno = last_f_lineno;
                return std::static_pointer_cast<LiveFrame>(node->handle());
            }),
            py::arg("module"), py::arg("py_obj"), py::arg("frame_reload_manager"),
            py::arg("thread_id"), py::arg("last_f_lineno"))
        .def_readwrite("frame_reload_manager", &LiveFrame::frame_reload_manager)
        .def_readwrite("thread_id", &LiveFrame::thread_id)
        .def_readwrite("last_f_lineno", &LiveFrame::last_f_lineno)
        .def_readwrite("symbol_before", &LiveFrame::symbol_before)
        .def_readwrite("symbol_after", &LiveFrame::symbol_after)
        .def_readwrite("function_after", &LiveFrame::function_after)
        .def_readwrite("path", &LiveFrame::path)
        .def_readwrite("func_name", &LiveFrame::func_name)
        .def_property_readonly("code", &LiveFrame::code)
        .def_property_readonly("fingerprint", &LiveFrame::fingerprint)
        .def_property_readonly("source_symbol", &LiveFrame::source_symbol)
        .def_property_readonly("relative_name", &LiveFrame::fingerprint_relative_name)
        .def("disable", &LiveFrame::disable)
        .def("__hash__", [](const LiveFrame& self) { return py::hash(self.py_obj); });
    // Wrapped in Python's `classmethod` so that it can be asked about a raw frame before any
    // LiveFrame is made for it.
    cls.attr("is_instrumented") = pyutil::import_module("builtins")
                                      .attr("classmethod")(py::cpp_function(
                                          [](py::handle, py::handle frame) {
                                              return is_instrumented_code(frame.attr("f_code"));
                                          },
                                          py::arg("cls"), py::arg("frame")));
    return cls;
}

py::object register_update_frame(py::module_& m) {
    auto& kind = const_cast<objects::ActionKind&>(update_frame_kind());
    py::class_<UpdateFrame, objects::Action, std::shared_ptr<UpdateFrame>> cls(m, "UpdateFrame");
    // The extra reference keeps the class alive for the kind, independently of the local `cls`.
    kind.py_class = cls.inc_ref();
    cls.def(py::init(
                [](NodePtr obj, py::object manager, py::object instrumenter, py::object debugger) {
                    // The cast is unchecked: it relies on the kind's `make` producing an
                    // UpdateFrame.
                    auto action =
                        std::static_pointer_cast<UpdateFrame>(update_frame_kind().create(obj));
                    action->frame_reload_manager = std::move(manager);
                    action->frame_instrumenter = std::move(instrumenter);
                    action->debugger = std::move(debugger);
                    return action;
                }),
            py::arg("obj"), py::arg("frame_reload_manager"), py::arg("frame_instrumenter"),
            py::arg("debugger"))
        .def_readwrite("frame_reload_manager", &UpdateFrame::frame_reload_manager)
        .def_readwrite("frame_instrumenter", &UpdateFrame::frame_instrumenter)
        .def_readwrite("debugger", &UpdateFrame::debugger);
    return cls;
}

}  // namespace

py::object live_frame_class(py::module_& m) {
    // `release` leaves one reference with the static pointer for good, so the class outlives the
    // module object it was first registered in.
    if (!live_frame_type) live_frame_type = register_live_frame(m).release().ptr();
    py::object cls = py::reinterpret_borrow<py::object>(live_frame_type);
    m.attr("LiveFrame") = cls;
    return cls;
}

py::object update_frame_class(py::module_& m) {
    if (!update_frame_type) update_frame_type = register_update_frame(m).release().ptr();
    py::object cls = py::reinterpret_borrow<py::object>(update_frame_type);
    m.attr("UpdateFrame") = cls;
    return cls;
}

py::object make_live_frame(py::handle module, py::handle frame, py::handle manager, long thread_id,
                           long last_f_lineno) {
    // Goes through the class bound in the module, so the keyword names must match those declared
    // in `register_live_frame`.
    return frame_reload_module().attr("LiveFrame")(
        py::arg("module") = module, py::arg("py_obj") = frame,
        py::arg("frame_reload_manager") = manager, py::arg("thread_id") = thread_id,
        py::arg("last_f_lineno") = last_f_lineno);
}

py::object make_update_frame(py::handle live, py::handle manager, py::handle instrumenter,
                             py::handle debugger) {
    return frame_reload_module().attr("UpdateFrame")(
        py::arg("obj") = live, py::arg("frame_reload_manager") = manager,
        py::arg("frame_instrumenter") = instrumenter, py::arg("debugger") = debugger);
}

}  // namespace tolcore::frame_reload
