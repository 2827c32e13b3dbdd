#include "tolcore/diagnostics/test_harness.hpp"

#include "tolcore/diagnostics/package.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::diagnostics {

namespace {

void body(py::module_& m) {
    py::list members;
    for (const char* kind : {"unit", "integr", "e2e", "cluster"})
        members.append(py::make_tuple(kind, kind));
    // Text members: a member compares equal to its value.
    m.attr("TestKind") = pyutil::make_enum(m, "TestKind", members, {},
                                           pyutil::import_module("builtins").attr("str"));

    // Minimal form of the harness: its record of loads, which the disk cache fills during the
    // engine's own test runs, and of the source models built after their module was loaded. The
    // remaining hooks come with the diagnostics subsystem.
    py::object harness_class =
        pyutil::ClassBuilder(m, "TestHarness")
            .doc("The handle of the engine's own test runs inside the running process.")
            .def("__init__",
                 [](py::object self) {
                     self.attr("reload_count") = 0;
                     self.attr("page_reload_count") = 0;
                     self.attr("reload_callbacks") = py::list();
                     self.attr("cache_loads") = py::dict();
                     self.attr("deferred_builds") = py::list();
                 })
            .def(
                "on_cache_load",
                [](py::object self, py::object name, py::object path) {
                    py::dict loads = self.attr("cache_loads");
                    if (!loads.contains(name)) loads[name] = py::list();
                    py::list(loads[name]).append(path);
                },
                py::arg("name"), py::arg("path"))
            // The source model of a module loaded without one is built: once per module, at
            // the first save of its file or the first look-up that needs it.
            .def(
                "on_deferred_build",
                [](py::object self, py::object path) {
                    py::list(self.attr("deferred_builds")).append(path);
                },
                py::arg("path"))
            .build_into_module();
    m.attr("test_harness") = harness_class();

    py::list all;
    all.append("TestKind");
    all.append("test_harness");
    m.attr("__all__") = all;
}

}  // namespace

py::module_ test_harness_module() {
    diagnostics_package();
    return pyutil::submodule("diagnostics.test_harness", &body);
}

py::object test_kind_enum() {
    return test_harness_module().attr("TestKind");
}

py::object test_harness() {
    return test_harness_module().attr("test_harness");
}

}  // namespace tolcore::diagnostics
