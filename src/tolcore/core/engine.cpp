/*
 * Defines the engine module, whose body loads the project's configuration and binds the
 * engine_parts functions as methods of one Python class, Core. Those functions keep their state as
 * attributes of the Python object passed as self, which is how the methods share it. The body runs
 * when the lazy module is made, so it has to be declared before it is asked for.
 */
#include "tolcore/core/engine.hpp"

#include "tolcore/core/effective_settings.hpp"
#include "tolcore/core/engine_parts.hpp"
#include "tolcore/core/locator.hpp"
#include "tolcore/core/reload_burst.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/paths.hpp"

namespace tolcore::core {

namespace engine_parts {

// Finds the type-level object unless the instance has its own, so the watched_paths that construct
// sets on it show in Core.config too.
py::object config_of(py::handle self) {
    return self.attr("config");
}

}  // namespace engine_parts

namespace {

namespace parts = engine_parts;

void body(py::module_& m) {
    add_effective_settings(m);
    add_reload_burst(m);
    // The type-level configuration and settings, computed once, when the type is defined.
    py::object config = load_config();
    // Needs the record added to the module above. A verbose of None in the configuration takes the
    // environment's value; False there stays False.
    py::object settings = m.attr("EffectiveSettings")(config);

    // The watcher's callback table reads several of these methods by name, so a rename must reach
    // callback_table too; on_file_event does nothing but is among them.
    pyutil::ClassBuilder(m, "Core")
        .doc("The engine: builds and owns every component, runs the program, reloads its files.")
        .attr("config", config)
        .attr("settings", settings)
        .attr("root", pyutil::path_property("root"))
        .def("__init__", &parts::construct, py::arg("root"), py::arg("target"))
        .def_property("watcher", &parts::watcher)
        .def_staticmethod("get_instance", &parts::get_instance)
        .def_staticmethod("is_ready", &parts::is_ready)
        .def("on_sigint", &parts::on_sigint, py::arg("signal_number"), py::arg("frame"))
        .def("on_multiple_files_modified", &parts::on_multiple_files_modified, py::arg("paths"))
        .def("on_file_moved", &parts::on_file_moved, py::arg("source"), py::arg("destination"))
        .def(
            "on_file_event", [](py::handle, py::handle) {}, py::arg("path"))
        .def("full_reload", &parts::full_reload, py::arg("paths"), py::arg("info"))
        .def("on_desync", &parts::on_desync, py::arg("paths"), py::arg("info"))
        .def("on_file_created", &parts::on_file_created, py::arg("path"))
        .def("on_file_deleted", &parts::on_file_deleted, py::arg("path"))
        .def("on_other_modified", &parts::on_other_modified, py::arg("path"))
        .def("on_file_modified", &parts::on_file_modified, py::arg("path"))
        .def("on_merge_pass_end", &parts::on_merge_pass_end)
        .def("forward_other_modified", &parts::forward_other_modified, py::arg("path"))
        .def("reload_file", &parts::reload_file, py::arg("path"))
        .def("prepare", &parts::prepare)
        .def("wait_for_run", &parts::wait_for_run)
        .def("start_services", &parts::start_services)
        .def("start", &parts::start)
        .def("run_target", &parts::run_target)
        .def("on_exit", &parts::on_exit)
        .build_into_module();
    m.attr("__all__") = py::list(py::make_tuple("Core", "EffectiveSettings", "load_config"));
}

}  // namespace

void declare_engine_module() {
    pyutil::declare_lazy_submodule("core.engine", &body);
}

py::module_ engine_module() {
    // Comes first because the package's body declares core.engine, the name looked up next.
    core_package();
    return pyutil::lazy_submodule("core.engine");
}

}  // namespace tolcore::core
