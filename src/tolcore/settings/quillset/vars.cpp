#include "tolcore/settings/quillset/vars.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/settings/quillset/dump.hpp"
#include "tolcore/settings/quillset/exceptions.hpp"
#include "tolcore/settings/quillset/group_hooks.hpp"
#include "tolcore/settings/quillset/group_tree.hpp"
#include "tolcore/settings/quillset/lib.hpp"
#include "tolcore/settings/quillset/package.hpp"
#include "tolcore/settings/quillset/typing_fallbacks.hpp"
#include "tolcore/settings/quillset/variables.hpp"

namespace tolcore::settings::quillset {

using namespace pybind11::literals;
using pyutil::name;
using pyutil::not_implemented;
using pyutil::truth;

namespace {

py::object generic_of(py::handle typevar) {
    return pyutil::import_module("typing").attr("Generic")[typevar];
}

void body(py::module_& m) {
    exceptions_module();
    install_typing_fallbacks();

    Lib* L = &lib();
    py::object typing = pyutil::import_module("typing");
    py::object abc_cls = pyutil::import_module("abc").attr("ABC");
    py::object optional = typing.attr("Optional");
    py::object builtins = pyutil::import_module("builtins");
    py::object bool_t = builtins.attr("bool"), str_t = builtins.attr("str"),
               type_t = builtins.attr("type");

    py::list all;
    all.append("VarGroup");
    m.attr(name<"__all__">()) = all;

    L->VarType = typing.attr("TypeVar")("VarType", "bound"_a = "FinalVar");
    try {
        L->VarType.attr(name<"__module__">()) = m.attr(name<"__name__">());
    } catch (py::error_already_set&) {
    }
    m.attr("VarType") = L->VarType;
    py::object generic = generic_of(L->VarType);

    L->BaseVar =
        pyutil::ClassBuilder(m, "BaseVar", py::make_tuple(abc_cls, generic))
            .doc("What variables and groups share: their place in the tree and their full name.")
            .attr("__annotations__", annotations({{"_root", optional[py::str("VarGroup")]},
                                                  {"_parent", optional[py::str("BaseVar")]},
                                                  {"_name", str_t},
                                                  {"_ready", bool_t}}))
            .def("__init__", [](py::object self) { base_init(self); })
            .def_property("_fullname", [](py::object self) { return base_fullname(self); })
            .build_into_module();

    L->FinalVar =
        pyutil::ClassBuilder(m, "FinalVar", py::make_tuple(L->BaseVar, abc_cls, generic))
            .doc("Base of every leaf variable: a setting that holds a value.")
            .attr("__annotations__", annotations({{"_ready", bool_t},
                                                  {"_type_", optional[type_t]},
                                                  {"_optional", bool_t},
                                                  {"_value", optional[L->VarType]},
                                                  {"_final", bool_t}}))
            .attr("_final", py::bool_(true))
            .def("__init__", [](py::object self) { final_init(self); })
            .def_abstract("_init_value", [](py::object) { not_implemented(); })
            .def_abstract("_get_errors", [](py::object) { return py::list(); })
            .def("__repr__",
                 [](py::object self) { return py::str(self.attr(name<"_fullname">())); })
            .def_abstract("_get_value", [](py::object) -> py::object { not_implemented(); })
            .def_abstract(
                "_set_value", [](py::object, py::object) { not_implemented(); },
                py::arg("new_value"))
            .build_into_module();

    L->Var = pyutil::ClassBuilder(m, "Var", py::make_tuple(L->FinalVar, generic))
                 .doc("A typed variable with a stored value, a default and conversion from text.")
                 .attr("__annotations__",
                       annotations({{"_default", optional[L->VarType]},
                                    {"_default_factory", optional[typing.attr("Callable")]}}))
                 .def(
                     "__init__",
                     [](py::object self, py::object default_, py::object default_factory) {
                         var_init(self, default_, default_factory);
                     },
                     py::arg("default") = py::none(), py::arg("default_factory") = py::none())
                 .def("_init_value",
                      [](py::object self) {
                          if (!truth(self.attr(name<"_value">())))
                              py::setattr(self, name<"_value">(), self.attr(name<"_default">()));
                      })
                 .def("_get_value", [](py::object self) { return self.attr(name<"_value">()); })
                 .def(
                     "_set_value",
                     [](py::object self, py::object new_value) {
                         py::setattr(self, name<"_value">(), new_value);
                     },
                     py::arg("new_value"))
                 .def("_get_errors", [L](py::object self) { return var_get_errors(self, *L); })
                 .def("_from_str", &var_from_str, py::arg("env_value"))
                 .build_into_module();

    L->ComputedMixin =
        pyutil::ClassBuilder(m, "ComputedMixin", py::make_tuple(L->Var))
            .doc("A variable whose value comes from a getter and goes to an optional setter.")
            .attr("__annotations__", annotations({{"_fget", optional[typing.attr("Callable")]},
                                                  {"_fset", optional[typing.attr("Callable")]}}))
            .def(
                "__init__",
                [L](py::object self, py::object fget, py::object fset) {
                    computed_init(*L, self, fget, fset);
                },
                py::arg("fget") = py::none(), py::arg("fset") = py::none())
            .def("_init_value",
                 [](py::object self) {
                     py::setattr(self, name<"_value">(), self.attr(name<"_get_value">())());
                 })
            .def("_get_value", &computed_get_value)
            .def("_set_value", &computed_set_value, py::arg("new_value"))
            .def("_get_errors", [L](py::object self) { return computed_get_errors(self, *L); })
            .build_into_module();

    L->VarGroup =
        pyutil::ClassBuilder(m, "VarGroup", py::make_tuple(L->BaseVar[L->VarType]))
            .doc("A group of settings: the inner node of a settings tree.")
            .attr("__annotations__", annotations({{"_children", typing.attr("List")[L->VarType]}}))
            .def(
                "__init__", [L](py::object self, py::object name) { group_init(*L, self, name); },
                py::arg("name") = py::str(""))
            .def("_process", [L](py::object self) { group_process(self, *L); })
            .def_property("_flat", [L](py::object self) { return group_flat(self, *L); })
            .def_property("_errors", [](py::object self) { return group_errors(self); })
            .def("_validate", [L](py::object self) { group_validate(self, *L); })
            .def(
                "copy_from",
                [L](py::object self, py::object other) { group_copy_from(self, other, *L); },
                py::arg("var_group"))
            .def("_dump", &group_dump, py::arg("path"))
            .attr("__getattribute__", group_getattribute_method(m, *L))
            .attr("__setattr__", group_setattr_method(m, *L))
            .build_into_module();
}

}  // namespace

py::module_ vars_module() {
    quillset_package();
    return pyutil::submodule("quillset.vars", &body);
}

}  // namespace tolcore::settings::quillset
