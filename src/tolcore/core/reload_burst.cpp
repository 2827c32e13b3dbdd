#include "tolcore/core/reload_burst.hpp"

namespace tolcore::core {

void add_reload_burst(py::module_& m) {
    // Registered once per process: a module body that failed is run again on the next import.
    if (py::detail::get_type_info(typeid(ReloadBurst))) {
        m.attr("ReloadBurst") = py::type::of<ReloadBurst>();
        return;
    }
    py::class_<ReloadBurst>(m, "ReloadBurst", "The files of the burst of saves being applied.")
        .def(py::init<>())
        .def_readonly("files", &ReloadBurst::files)
        .def_readonly("reasons", &ReloadBurst::reasons);
}

ReloadBurst& burst_of(py::handle engine) {
    py::object burst = py::getattr(engine, "burst", py::none());
    if (burst.is_none()) {
        burst = py::cast(ReloadBurst());
        engine.attr("burst") = burst;
    }
    return py::cast<ReloadBurst&>(burst);
}

}  // namespace tolcore::core
