#include "tolcore/debugger/patches.hpp"

#include "tolcore/debugger/backend.hpp"
#include "tolcore/debugger/bridge.hpp"
#include "tolcore/frame_reload/frame_reload_module.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::debugger {

namespace {

py::object breakpoints_changed(py::object bridge, py::object original, py::args args,
                               py::kwargs kwargs) {
    py::object result = original(*args, **kwargs);
    if (py::object(bridge.attr("breakpoints_snapshot")).equal(breakpoints_copy(bridge)))
        return result;
    bridge.attr("breakpoints_snapshot") = breakpoints_copy(bridge);
    utils::log_info(py::str("Breakpoints changed"), describe_breakpoints(bridge));
    return result;
}

}  // namespace

void patch_breakpoints_changed(py::object bridge) {
    // The class of the live debugger: the back end's module may have been loaded again since
    // that debugger was made, with a class of its own.
    py::object db = py_db(bridge);
    py::object cls = db.is_none() ? py::object(backend::module("pydevd").attr("PyDB"))
                                  : py::object(py::type::of(db));
    py::object original = cls.attr("on_breakpoints_changed");
    py::setattr(cls, "on_breakpoints_changed",
                pyutil::make_method(cls, "on_breakpoints_changed",
                                    [bridge, original](py::args args, py::kwargs kwargs) {
                                        return breakpoints_changed(bridge, original, args, kwargs);
                                    }));
}

void patch_log(py::object) {
    py::object quiet_one = py::cpp_function([](py::object) {}, py::name("quiet"), py::arg("msg"));
    py::object quiet_any = py::cpp_function([](py::args, py::kwargs) {}, py::name("quiet"));
    py::object log = backend::module("_pydevd_bundle.pydevd_process_net_command").attr("pydev_log");
    // Of these, a back end has the ones its version defines; only those are replaced.
    for (const char* name : {"log_error", "warn", "log_info", "error_once"})
        if (py::hasattr(log, name)) py::setattr(log, name, quiet_one);
    py::setattr(backend::module("_pydev_bundle.pydev_log"), "error", quiet_any);
}

py::object frame_instrumenter_class() {
    return frame_reload::frame_reload_module().attr("FrameInstrumenter");
}

}  // namespace tolcore::debugger
