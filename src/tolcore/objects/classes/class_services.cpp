/*
 * Reaches the engine's services afresh at each call and keeps no reference to them between calls.
 * What `frame_instrumenter` returns, once checked against None, is what `fingerprinted` takes.
 */
#include "tolcore/objects/classes/class_services.hpp"

#include "tolcore/core/guards.hpp"
#include "tolcore/core/locator.hpp"
#include "tolcore/integrations/manager.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

void in_reload_scope(const std::function<void()>& block) {
    py::object engine = core::published_engine();
    // Without an engine, the None itself is passed on as the manager, since None has no
    // `integrations` to read.
    py::object manager = engine.is_none() ? engine : engine.attr("integrations");
    integrations::in_reload_scope(manager, py::none(), py::none(),
                                  [&](py::object, py::object) { block(); });
}

py::object frame_instrumenter() {
    return py::getattr(engine(), "frame_instrumenter", py::none());
}

// `instrumenter` must not be None: its type's module is taken from the modules already loaded,
// without importing it.
py::object fingerprinted(py::handle instrumenter, py::handle code, py::handle symbol) {
    // The record kind lives beside the instrumenter, in the frame-reload module.
    py::object home = pyutil::import_module("sys").attr(
        "modules")[py::type::handle_of(instrumenter).attr("__module__")];
    py::object record = home.attr("FunctionRecord")(code);
    record.attr("add_fingerprints")(symbol);
    return record.attr("py_obj");
}

}  // namespace tolcore::objects
