// `FrameReloadManager`: finds, around every reload of a changed file, the frames that the
// debugger back end holds suspended on other threads and that run instrumented user code, and
// restarts them through `UpdateFrame` actions.
//
//   prepare_reload(module)   before the file is applied: the module-body and class-body frames
//                            of that module; when it restarts any, the file is not applied
//   update_frames(actions)   after the patcher's actions: the function frames, with the new
//                            definition where an action updated theirs, else at their line
//   collect_live_frames()    rebuilds `live_frames` (frame object -> LiveFrame)
//   is_innermost(live)       no other recorded frame calls it
//   current_frame()          the record of the nearest recorded frame on the calling thread,
//                            or RuntimeError "Cannot retrieve current frame"
//
// Per thread one frame can restart: the one the debugger holds, where its trace function
// handles the event the thread stopped at. The interpreter moves no other frame soundly (a
// frame in the middle of a call would resume with a wrong stack), and refuses to move
// generator and coroutine frames: a thread held in one of those, in code that is not
// instrumented, or in code without a fingerprint has no frame recorded. The thread that runs
// the reload never has.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::frame_reload {

namespace py = pybind11;

py::object make_frame_reload_manager_class(py::module_& m);

}  // namespace tolcore::frame_reload
