#include "tolcore/core/standins.hpp"

#include "tolcore/core/locator.hpp"
#include "tolcore/pyutil/classes.hpp"

namespace tolcore::core::standins {

namespace {

// Made once and deliberately leaked, like every class of the package.
PyObject* plugin_manager_class = nullptr;

py::handle plugin_manager_type() {
    if (!plugin_manager_class) {
        auto nothing = [](py::args) {};
        py::object cls =
            pyutil::ClassBuilder(core_package(), "PluginManager")
                .doc(
                    "The engine's integrations manager, without plug-ins until the framework "
                    "integrations exist: every hook does nothing.")
                .def(
                    "__init__", [](py::handle self, py::object core) { self.attr("core") = core; },
                    py::arg("core"))
                .def("start", nothing)
                .def("on_import", nothing)
                .def("on_before_reload", nothing)
                .def("on_after_reload", nothing)
                .def("on_other_modified", nothing)
                .def("equality_comparers", [](py::handle) { return py::list(); })
                .build();
        cls.attr("plugins") = py::tuple();
        plugin_manager_class = cls.release().ptr();
    }
    return plugin_manager_class;
}

}  // namespace

py::object plugin_manager(py::handle core) {
    return plugin_manager_type()(core);
}

}  // namespace tolcore::core::standins
