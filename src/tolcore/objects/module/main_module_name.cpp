/*
 * Builds a Python subclass of str whose equality ignores its own text: the answer depends only on
 * whether the other operand's text is "__main__". Construction goes through str's own `__new__`,
 * while hash and `__class__` are answered as plain text would. Equality and hash both go through
 * one conversion to a plain str, so neither calls back into the subclass.
 */
#include "tolcore/objects/module/main_module_name.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// str(value) as plain text: the conversion copies a text subclass into a plain str, so no
// comparison or hash below reaches the subclass's own again.
py::object plain_text(py::handle value) {
    return pyutil::require_new(PyObject_Str(value.ptr()));
}

}  // namespace

void add_main_module_name(py::module_& m) {
    py::object str = pyutil::import_module("builtins").attr("str");
    pyutil::ClassBuilder(m, "MainModuleName", py::make_tuple(str))
        .doc("The text \"__main__\", unequal to \"__main__\".")
        .attr("__new__", pyutil::import_module("builtins")
                             .attr("staticmethod")(py::cpp_function(
                                 [str](py::object cls, py::object value) {
                                     return str.attr("__new__")(cls, value);
                                 },
                                 py::name("__new__"), py::arg("cls"), py::arg("value"))))
        .def_property("__class__", [str](py::object) { return str; })
        .def("__hash__", [](py::object self) { return py::hash(plain_text(self)); })
        .def(
            "__eq__",
            [](py::object, py::object other) {
                // The other operand may be any object, as its str() is compared: 5 becomes "5",
                // which differs, so the answer is true; "__main__" gives 0 and so false.
                int same = PyUnicode_CompareWithASCIIString(plain_text(other).ptr(), "__main__");
                return py::bool_(same != 0);
            },
            py::arg("other"))
        .build_into_module();
}

}  // namespace tolcore::objects
