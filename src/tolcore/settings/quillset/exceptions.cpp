/*
 * Builds the error classes of the settings library as Python classes and stores each one in the
 * shared Lib, where the other modules find them when they raise. The base class is made first
 * because the rest take it as their only base, so an except clause on it catches them all. Each
 * constructor sets its attributes on the instance, renders a message from its arguments and hands
 * that to init_exception. The set being filled is the one that lib() returns when the body starts.
 */
#include "tolcore/settings/quillset/exceptions.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/settings/quillset/lib.hpp"
#include "tolcore/settings/quillset/package.hpp"

namespace tolcore::settings::quillset {

namespace {

// Every error composes its message once, when it is made, and passes it to Exception as its
// only argument; the attributes hold the very objects passed in.
void init_exception(py::handle self, const py::str& message) {
    // This replaces the args that BaseException.__new__ filled from the constructor's positional
    // arguments. Afterwards args is the one-element tuple (message,), so str(error) is the message
    // and repr(error) shows it in parentheses after the class name.
    py::handle(PyExc_Exception).attr("__init__")(self, message);
}

py::str s(py::handle obj) {
    return py::str(obj);
}

// A type's name for a message. A type without `__name__` cannot be rendered and fails the
// construction, except a union written `int | str`, which the interpreter shows as that text.
py::str declared_name(py::handle type) {
    if (py::isinstance(type, pyutil::import_module("types").attr("UnionType")))
        return py::str(type);
    // A parameterised built-in type is reduced to its bare name: list[int] reads as "list".
    return s(type.attr("__name__"));
}

void body(py::module_& m) {
    Lib& L = lib();
    py::object typing = pyutil::import_module("typing");
    py::object base = py::reinterpret_borrow<py::object>(PyExc_Exception);

    L.QuillsetError = pyutil::ClassBuilder(m, "QuillsetError", py::make_tuple(base))
                          .doc("Base of every settings error.")
                          .build_into_module();
    py::tuple bases = py::make_tuple(L.QuillsetError);

    L.RedefinedVarError =
        pyutil::ClassBuilder(m, "RedefinedVarError", bases)
            .doc("Two variables map to one environment-variable name.")
            .def(
                "__init__",
                [](py::object self, py::object var_name) {
                    self.attr("var_name") = var_name;
                    // For var_name PORT the text is: Variable "PORT" is redefined.
                    init_exception(self,
                                   py::str("Variable \"{}\" is redefined").format(s(var_name)));
                },
                py::arg("var_name"))
            .build_into_module();

    L.WrongTypeError =
        pyutil::ClassBuilder(m, "WrongTypeError", bases)
            .doc("A variable holds a value of another type than it declares.")
            .def(
                "__init__",
                [](py::object self, py::object var_name, py::object type_, py::object got_type) {
                    self.attr("var_name") = var_name;
                    self.attr("type_") = type_;
                    self.attr("got_type") = got_type;
                    // The message puts the type before the name, the reverse of the constructor's
                    // order: ("PORT", int, str) gives Expected type "int" for var "PORT" got
                    // "str". got_type is rendered like type_, so a caller passes the type of the
                    // value and not the value.
                    init_exception(self, py::str("Expected type \"{}\" for var \"{}\" got \"{}\"")
                                             .format(declared_name(type_), s(var_name),
                                                     declared_name(got_type)));
                },
                py::arg("var_name"), py::arg("type_"), py::arg("got_type"))
            .build_into_module();

    L.NoTypeError =
        pyutil::ClassBuilder(m, "NoTypeError", bases)
            .doc("A variable has no type annotation.")
            .def(
                "__init__",
                [](py::object self, py::object var_name) {
                    self.attr("var_name") = var_name;
                    init_exception(
                        self,
                        py::str("Type annotation for var \"{}\" is missing").format(s(var_name)));
                },
                py::arg("var_name"))
            .build_into_module();

    L.NoValueError =
        pyutil::ClassBuilder(m, "NoValueError", bases)
            .doc("A required variable holds None.")
            .def(
                "__init__",
                [](py::object self, py::object var_name, py::object type_) {
                    self.attr("var_name") = var_name;
                    self.attr("type_") = type_;
                    // The declared type goes through declared_name, so a type_ without a name
                    // raises AttributeError here instead of giving a NoValueError.
                    init_exception(self,
                                   py::str("Expected value of type \"{}\" for var \"{}\" not None")
                                       .format(declared_name(type_), s(var_name)));
                },
                py::arg("var_name"), py::arg("type_"))
            .build_into_module();

    L.ComputedVarError =
        pyutil::ClassBuilder(m, "ComputedVarError", bases)
            .doc("The getter of a computed variable failed.")
            .def(
                "__init__",
                [](py::object self, py::object var_name, py::object exception) {
                    // Only the name becomes an attribute. The getter's exception is rendered with
                    // repr, which keeps its class name in the text even when it carries no
                    // message.
                    self.attr("var_name") = var_name;
                    init_exception(self,
                                   py::str("During computing \"{}\" following error occured: \n{}")
                                       .format(s(var_name), py::repr(exception)));
                },
                py::arg("var_name"), py::arg("exception"))
            .build_into_module();

    // group_setattr raises this with keyword arguments, so the names parent_fullname and var_name
    // have to stay the same in both places.
    L.UndefinedVarError =
        pyutil::ClassBuilder(m, "UndefinedVarError", bases)
            .doc("An assignment to a name that a ready group does not have.")
            .def(
                "__init__",
                [](py::object self, py::object parent_fullname, py::object var_name) {
                    self.attr("var_name") = var_name;
                    // The group's full name goes into the message only; the refused name is also
                    // kept as an attribute.
                    init_exception(self, py::str("Var grup \"{}\" does not have var \"{}\"")
                                             .format(s(parent_fullname), s(var_name)));
                },
                py::arg("parent_fullname"), py::arg("var_name"))
            .build_into_module();

    L.ValidationErrors = pyutil::ClassBuilder(m, "ValidationErrors", bases)
                             .doc("Every error of a settings tree, raised at once.")
                             .attr("__annotations__",
                                   annotations({{"errors", typing.attr("List")[L.QuillsetError]}}))
                             .def(
                                 "__init__",
                                 [](py::object self, py::object errors) {
                                     // The object is kept as passed and walked once more below, so
                                     // it should be iterable repeatedly; a one-shot iterator would
                                     // be exhausted by the time a handler reads the attribute.
                                     // group_validate passes a list.
                                     self.attr("errors") = errors;
                                     py::list lines;
                                     for (auto error : errors) lines.append(py::repr(error));
                                     // One line for each error, in the given order: two errors
                                     // give two lines, and an empty list gives an empty message.
                                     init_exception(self, py::str("\n").attr("join")(lines));
                                 },
                                 py::arg("errors"))
                             .build_into_module();
}

}  // namespace

py::module_ exceptions_module() {
    // The package has to come first, because its body starts a new Lib. If that happened after the
    // classes were made, they would stay in the earlier set and lib() would return one without
    // them.
    quillset_package();
    return pyutil::submodule("quillset.exceptions", &body);
}

}  // namespace tolcore::settings::quillset
