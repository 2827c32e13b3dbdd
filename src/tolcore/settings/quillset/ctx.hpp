// quillset.ctx: settings held in memory only (CtxVar, ComputedCtxVar, CtxGroup, the root Ctx).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::settings::quillset {

namespace py = pybind11;

// tolvane.tolcore.quillset.ctx
py::module_ ctx_module();

}  // namespace tolcore::settings::quillset
