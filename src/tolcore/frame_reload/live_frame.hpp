// Live frames and the action that restarts one.
//
// A `LiveFrame` is the engine's record of one interpreter frame that runs instrumented user code
// on a thread that the debugger back end holds suspended: a node of the object tree (kind
// "Frame") whose value is the frame object. The frame-reload manager builds them on every
// collection and fills `symbol_before` and `symbol_after` just before it restarts one; its
// definition is found through the fingerprint of the frame's code.
//
// `UpdateFrame` (action "Update") restarts one live frame: the frame instrumenter moves it to
// its prologue in restart mode, then the debugger bridge runs the thread to the line that
// corresponds, in the new definition, to the line where the frame stood. A frame that the
// interpreter refuses to move keeps its old code and its thread runs on: the reload's other
// actions stand. A restarted frame is not undone by a rollback.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/base/node.hpp"

namespace tolcore::frame_reload {

namespace py = pybind11;

class LiveFrame : public objects::BaseObject {
public:
    using BaseObject::BaseObject;

    py::object frame_reload_manager = py::none();
    long thread_id = 0;
    long last_f_lineno = 0;
    py::object symbol_before = py::none();
    py::object symbol_after = py::none();
    // The function the restarted frame runs when the reload made its definition anew (a deep
    // update: a decorator added or edited) rather than giving the live function new code; None
    // otherwise, and the handler looks the function up in the module's tree.
    py::object function_after = py::none();
    py::object path = py::none();  // the absolute path of the code's file
    std::string func_name;

    // path, func_name and name, from the frame's code.
    void post_init() override;

    // A FunctionRecord over the frame's code, built on every access.
    py::object code() const;
    // The fingerprint of the frame's code; AssertionError when it has none.
    py::object fingerprint() const;
    std::string fullname() const override;
    std::string fingerprint_relative_name() const;
    // The definition in the module's current symbol table, by the relative name; None when the
    // module no longer has it.
    py::object source_symbol() const;
    // The same frame.
    objects::Equality equals(const BaseObject& other) const override;
    // The frame's trace function goes.
    void disable();
};

class UpdateFrame : public objects::Action {
public:
    using Action::Action;

    py::object frame_reload_manager = py::none();
    py::object frame_instrumenter = py::none();
    py::object debugger = py::none();

    LiveFrame& live_frame() const;
    void execute(py::list actions) override;
};

objects::Kind& live_frame_kind();
const objects::ActionKind& update_frame_kind();

// The Python classes LiveFrame and UpdateFrame, registered once per process.
py::object live_frame_class(py::module_& m);
py::object update_frame_class(py::module_& m);

// A new LiveFrame for `frame` on thread `thread_id` of `module` (a module node), as the manager
// records it.
// Tells the user that the held frame of the definition `name` keeps its old code, and `why`.
void tell_frame_kept(py::handle name, const char* why);

py::object make_live_frame(py::handle module, py::handle frame, py::handle manager, long thread_id,
                           long last_f_lineno);

// A new UpdateFrame for a live frame.
py::object make_update_frame(py::handle live, py::handle manager, py::handle instrumenter,
                             py::handle debugger);

}  // namespace tolcore::frame_reload
