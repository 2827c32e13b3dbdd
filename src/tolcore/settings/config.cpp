#include "tolcore/settings/config.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/settings/services.hpp"

namespace tolcore::settings {

namespace {

py::object nothing() {
    return py::none();
}

py::object typing_name(const char* name) {
    return pyutil::import_module("typing").attr(name);
}

void body(py::module_& m) {
    // `Action` is the public view class, which the public module makes on first use; `Path`,
    // `List` and `Optional` cost their libraries' imports: all are bound on the first read.
    pyutil::lazy_attributes(
        m, {{"List", [](py::module_&) { return typing_name("List"); }},
            {"Optional", [](py::module_&) { return typing_name("Optional"); }},
            {"Action", [](py::module_&) { return services::public_view_class("Action"); }},
            {"Path", [](py::module_&) {
                 return py::object(pyutil::import_module("pathlib").attr("Path"));
             }}});

    // The annotations in the interpreter's own spelling (list[str], bool | None): they mean what
    // List[str] and Optional[bool] mean, without the typing library.
    py::object builtins = pyutil::import_module("builtins");
    py::object str_list = builtins.attr("list")[builtins.attr("str")];
    py::object optional_bool = py::object(builtins.attr("bool")) | py::type::of(py::none());
    py::dict annotations;
    annotations["watched_paths"] = str_list;
    annotations["ignored_paths"] = str_list;
    annotations["full_reload_on_desync"] = optional_bool;
    annotations["verbose"] = optional_bool;

    // The hooks do nothing: a project's class overrides the ones it needs.
    pyutil::ClassBuilder(m, "BaseConfig")
        .doc(
            "Base of a project's configuration: watched and ignored globs, two flags that win "
            "over the environment settings unless None, and hooks the engine calls.")
        .attr("__annotations__", annotations)
        .attr("watched_paths", py::list())
        .attr("ignored_paths", py::list())
        .attr("full_reload_on_desync", py::none())
        .attr("verbose", py::none())
        .def(
            "on_start", [](py::object, py::object) { return nothing(); }, py::arg("argv"),
            "Called when the engine starts, with the program's argument vector.")
        .def(
            "before_full_reload", [](py::object, py::object) { return nothing(); }, py::arg("path"),
            "Called before the program restarts, with the paths that force it.")
        .def(
            "before_reload", [](py::object, py::object) { return nothing(); }, py::arg("path"),
            "Called before a changed file is reloaded.")
        .def(
            "after_reload", [](py::object, py::object, py::object) { return nothing(); },
            py::arg("path"), py::arg("actions"), "Called with the actions a reload applied.")
        .def(
            "before_rollback", [](py::object, py::object, py::object) { return nothing(); },
            py::arg("path"), py::arg("actions"), "Called with the actions about to be rolled back.")
        .def(
            "after_rollback", [](py::object, py::object, py::object) { return nothing(); },
            py::arg("path"), py::arg("actions"), "Called with the actions rolled back.")
        .build_into_module();
}

}  // namespace

py::module_ config_module() {
    return pyutil::submodule("config", &body);
}

}  // namespace tolcore::settings
