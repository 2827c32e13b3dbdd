/*
 * Builds the module of in-memory settings: a variable class, its computed form, a group class and
 * a root, plus two functions that declare variables. The classes rest on the shared bases held in
 * Lib, and CtxVar is stored back there so that the group class and ctx_var can use it. Making a
 * Ctx initialises it as a group and then runs root_process over it; validation waits for a call to
 * validate.
 */
#include "tolcore/settings/quillset/ctx.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/settings/quillset/exceptions.hpp"
#include "tolcore/settings/quillset/group_tree.hpp"
#include "tolcore/settings/quillset/lib.hpp"
#include "tolcore/settings/quillset/package.hpp"
#include "tolcore/settings/quillset/variables.hpp"
#include "tolcore/settings/quillset/vars.hpp"

namespace tolcore::settings::quillset {

using namespace pybind11::literals;

namespace {

void body(py::module_& m) {
    // These modules come before the first use of Lib's fields, since the bases of the classes
    // below are taken from it.
    exceptions_module();
    vars_module();
    Lib* L = &lib();

    py::list all;
    // A star import takes these four names alone; CtxVar, ComputedCtxVar and Group have to be
    // named explicitly.
    for (const char* name : {"ctx_var", "Ctx", "computed_ctx_var", "CtxGroup"}) all.append(name);
    m.attr("__all__") = all;

    L->CtxVar = pyutil::ClassBuilder(m, "CtxVar", py::make_tuple(L->Var))
                    .doc("A setting held in memory.")
                    .build_into_module();

    py::object computed_cls =
        pyutil::ClassBuilder(m, "ComputedCtxVar", py::make_tuple(L->ComputedMixin, L->CtxVar))
            .doc("A computed setting held in memory.")
            .def(
                "__init__",
                [L](py::object self, py::object fget, py::object fset) {
                    // Both initialisers are called directly, with no super() chain. The variable
                    // part gets None for default and factory, as the value comes from fget.
                    computed_init(*L, self, fget, fset);
                    var_init(self, py::none(), py::none());
                },
                py::arg("fget") = py::none(), py::arg("fset") = py::none())
            .build_into_module();

    py::object group_cls =
        pyutil::ClassBuilder(m, "CtxGroup", py::make_tuple(L->VarGroup[L->CtxVar]))
            .doc("A group of in-memory settings.")
            .build_into_module();

    pyutil::ClassBuilder(m, "Ctx", py::make_tuple(group_cls))
        .doc("The root of an in-memory settings tree.")
        .def(
            "__init__",
            [L](py::object self, py::object name) {
                group_init(*L, self, name);
                // Needs the group state that group_init has just set, so the two calls must keep
                // this order.
                root_process(self);
            },
            py::arg("name") = py::str(""))
        .def("validate", [](py::object self) { self.attr("_validate")(); })
        .def_property("errors", [](py::object self) { return self.attr("_errors"); })
        .build_into_module();

    m.def(
        "ctx_var",
        [L](py::object default_, py::object default_factory) {
            return L->CtxVar("default"_a = default_, "default_factory"_a = default_factory);
        },
        py::arg("default") = py::none(), py::arg("default_factory") = py::none(),
        "Declares an in-memory setting.");
    m.def(
        "computed_ctx_var",
        [computed_cls](py::object fget, py::object fset) { return computed_cls(fget, fset); },
        py::arg("fget") = py::none(), py::arg("fset") = py::none(),
        "Declares a computed in-memory setting.");
    m.attr("Group") = L->VarGroup;
}

}  // namespace

py::module_ ctx_module() {
    quillset_package();
    return pyutil::submodule("quillset.ctx", &body);
}

}  // namespace tolcore::settings::quillset
