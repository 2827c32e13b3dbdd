/*
 * Defines secret variables and the root group that fills them from the terminal. Building a
 * Secrets object copies the declarations, processes the tree and only then asks for input, since
 * the prompts need full names and the conversion needs declared types. The flag _value_from_input
 * on each variable decides whether it is asked for. Converted answers are assigned on the owning
 * group, whose write hook passes them to the variable.
 */
#include "tolcore/settings/quillset/secrets.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/settings/quillset/group_tree.hpp"
#include "tolcore/settings/quillset/lib.hpp"
#include "tolcore/settings/quillset/package.hpp"
#include "tolcore/settings/quillset/variables.hpp"
#include "tolcore/settings/quillset/vars.hpp"

namespace tolcore::settings::quillset {

using namespace pybind11::literals;

namespace {

void secret_var_init(const Lib& L, py::handle self, py::handle default_, py::handle default_factory,
                     py::handle value_from_input) {
    // The lookup starts after SecretVar in the instance's method resolution order. For a
    // ComputedSecretVar this skips ComputedMixin, which stands before SecretVar and is set up
    // separately by computed_init.
    super_attr(L.SecretVar, self, "__init__")("default"_a = default_,
                                              "default_factory"_a = default_factory);
    py::setattr(self, "_value_from_input", value_from_input);
}

// Asks for every variable that wants input, in full-name order, and stores the converted
// answer through its group. A failed conversion names the variable and its type only: neither
// the message nor a chained exception may show what was typed.
void secrets_from_input(py::object self) {
    py::list flat = self.attr("_flat");
    for (auto var : flat) {
        // A variable without the flag counts as not wanting input and is skipped.
        if (!pyutil::truth(py::getattr(var, "_value_from_input", py::bool_(false)))) continue;
        py::object fullname = var.attr("_fullname");
        py::str prompt = py::str("{}: ").format(py::str(fullname));
        py::object answer = pyutil::import_module("getpass").attr("getpass")(prompt);
        py::object value;
        try {
            value = var.attr("_from_str")(answer);
        } catch (py::error_already_set& e) {
            // Ordinary conversion errors are dropped and leave value null; KeyboardInterrupt and
            // SystemExit pass through.
            if (!e.matches(PyExc_Exception)) throw;
        }
        // Lets go of the typed text before an error is built.
        answer = py::none();
        // Tests for a null handle, not for Python truth, so a converted 0 or False counts as a
        // success.
        if (!value) {
            py::object error = py::reinterpret_borrow<py::object>(PyExc_ValueError)(
                py::str("Secret \"{}\" must be of type \"{}\"")
                    .format(py::str(fullname), type_name(var.attr("_type_"))));
            // Assigning __cause__, even None, also sets __suppress_context__, so a traceback
            // prints no earlier exception.
            error.attr("__cause__") = py::none();  // raised "from None"
            pyutil::raise(error);
        }
        // Variable and group are both ready after root_process, so this assignment ends in the
        // variable's _set_value.
        py::setattr(var.attr("_parent"), var.attr("_name"), value);
    }
}

void body(py::module_& m) {
    // Needed before the classes below, which take Var, ComputedMixin and VarGroup from the Lib as
    // bases.
    vars_module();
    Lib* L = &lib();

    py::list all;
    // The variable classes and Group remain module attributes without being listed here.
    for (const char* name : {"secret", "Secrets", "computed_secret", "SecretsGroup"})
        all.append(name);
    m.attr("__all__") = all;

    L->SecretVar =
        pyutil::ClassBuilder(m, "SecretVar", py::make_tuple(L->Var))
            .doc("A variable whose value is typed at the terminal when its root is built.")
            .attr("__annotations__",
                  annotations(
                      {{"_value_from_input", pyutil::import_module("builtins").attr("bool")}}))
            .def(
                "__init__",
                [L](py::object self, py::object default_, py::object default_factory,
                    py::object value_from_input) {
                    secret_var_init(*L, self, default_, default_factory, value_from_input);
                },
                py::arg("default") = py::none(), py::arg("default_factory") = py::none(),
                py::arg("value_from_input") = true)
            .build_into_module();

    // ComputedMixin is named first, so its methods win over those of SecretVar.
    py::object computed_cls =
        pyutil::ClassBuilder(m, "ComputedSecretVar", py::make_tuple(L->ComputedMixin, L->SecretVar))
            .doc("A computed secret: the answer goes to its setter.")
            .def(
                "__init__",
                [L](py::object self, py::object fget, py::object fset,
                    py::object value_from_input) {
                    computed_init(*L, self, fget, fset);
                    // A computed secret passes no default and no factory; its value comes through
                    // fget and fset.
                    secret_var_init(*L, self, py::none(), py::none(), value_from_input);
                },
                py::arg("fget") = py::none(), py::arg("fset") = py::none(),
                py::arg("value_from_input") = true)
            .build_into_module();

    py::object group_cls =
        pyutil::ClassBuilder(m, "SecretsGroup", py::make_tuple(L->VarGroup[L->SecretVar]))
            .doc("A group of secrets.")
            .build_into_module();

    pyutil::ClassBuilder(m, "Secrets", py::make_tuple(group_cls))
        .doc("The root of a secrets tree: asks for its values when it is built.")
        .def(
            "__init__",
            [L](py::object self, py::object name) {
                group_init(*L, self, name);
                root_process(self);
                // Runs last and inside the constructor, so a failed conversion means that no
                // Secrets object is returned.
                self.attr("_get_secrets_from_input")();
            },
            py::arg("name") = py::str(""))
        .def("validate", [](py::object self) { self.attr("_validate")(); })
        .def("_get_secrets_from_input", &secrets_from_input)
        .def_property("errors", [](py::object self) { return self.attr("_errors"); })
        .build_into_module();

    m.def(
        "secret",
        [L](py::object default_, py::object default_factory, py::object value_from_input) {
            // A truthy default switches the prompt off. A falsy one such as 0 does not, and
            // neither does a default_factory, which is not looked at here.
            if (pyutil::truth(default_)) value_from_input = py::bool_(false);
            return L->SecretVar("default"_a = default_, "default_factory"_a = default_factory,
                                "value_from_input"_a = value_from_input);
        },
        py::arg("default") = py::none(), py::arg("default_factory") = py::none(),
        py::arg("value_from_input") = true, "Declares a secret.");
    m.def(
        "computed_secret",
        [computed_cls](py::object fget, py::object fset, py::object value_from_input) {
            return computed_cls(fget, fset, value_from_input);
        },
        py::arg("fget") = py::none(), py::arg("fset") = py::none(),
        py::arg("value_from_input") = true, "Declares a computed secret.");
    m.attr("Group") = L->VarGroup;
}

}  // namespace

py::module_ secrets_module() {
    // The package's body starts the Lib that this module's body fills, so the package has to come
    // first.
    quillset_package();
    return pyutil::submodule("quillset.secrets", &body);
}

}  // namespace tolcore::settings::quillset
