#include "tolcore/debugger/package.hpp"

#include "tolcore/debugger/breakpoint.hpp"
#include "tolcore/debugger/bridge.hpp"
#include "tolcore/debugger/frame_exit.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::debugger {

namespace {

void body(py::module_& m) {
    py::list all;
    all.append("Breakpoint");
    all.append("DebuggerHook");
    m.attr("__all__") = all;
    add_breakpoint_types(m);
    add_bridge_class(m);
    add_frame_exit_tracer(m);
}

}  // namespace

void declare_bridge_module() {
    pyutil::declare_lazy_submodule("pydevd_bridge", &body);
}

py::module_ bridge_module() {
    return pyutil::lazy_submodule("pydevd_bridge");
}

}  // namespace tolcore::debugger
