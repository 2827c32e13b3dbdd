#include "tolcore/core/memento.hpp"

#include "tolcore/core/locator.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::core {

namespace {

void body(py::module_& m) {
    // A dataclass without fields, so that derived dataclasses add theirs; its text form stays
    // the default object form.
    pyutil::ClassBuilder(m, "Memento")
        .doc("Program state that a restarted frame puts back, or lets go when the frame ends.")
        .dataclass_option("repr", py::bool_(false))
        .dataclass_option("eq", py::bool_(false))
        .def("__post_init__", [](py::handle) { utils::log_info(py::str("Creating memento")); })
        .def("restore", [](py::handle) { utils::log_info(py::str("Restoring memento")); })
        .def("cleanup", [](py::handle) { utils::log_info(py::str("Cleaning up memento")); })
        .build_dataclass_into_module();
    m.attr("__all__") = py::list(py::make_tuple("Memento"));
}

}  // namespace

void declare_memento_module() {
    pyutil::declare_lazy_submodule("core.memento", &body);
}

py::module_ memento_module() {
    core_package();
    return pyutil::lazy_submodule("core.memento");
}

}  // namespace tolcore::core
