#include "tolcore/objects/classes/class_services.hpp"

#include "tolcore/core/guards.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

py::object frame_instrumenter() {
    return py::getattr(engine(), "frame_instrumenter", py::none());
}

py::object fingerprinted(py::handle instrumenter, py::handle code, py::handle symbol) {
    // The record kind lives beside the instrumenter, in the frame-reload module.
    py::object home = pyutil::import_module("sys").attr(
        "modules")[py::type::handle_of(instrumenter).attr("__module__")];
    py::object record = home.attr("FunctionRecord")(code);
    record.attr("add_fingerprints")(symbol);
    return record.attr("py_obj");
}

}  // namespace tolcore::objects
