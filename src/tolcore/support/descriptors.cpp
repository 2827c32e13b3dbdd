#include "tolcore/support/descriptors.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/support/package.hpp"

namespace tolcore::support {

namespace {

void body(py::module_& m) {
    auto typing = py::module_::import("typing");
    py::object type_var = typing.attr("TypeVar")("T");
    m.attr("T") = type_var;
    py::tuple generic = py::make_tuple(typing.attr("Generic")[type_var]);

    pyutil::ClassBuilder(m, "cached_property", generic)
        .doc("A method's value, computed on the first read and stored in the instance.")
        .def(
            "__init__",
            [](py::object self, py::object func, py::object name) {
                self.attr("func") = func;
                self.attr("__doc__") = func.attr("__doc__");
                self.attr("name") = pyutil::truth(name) ? name : py::object(func.attr("__name__"));
            },
            py::arg("func"), py::arg("name") = py::none())
        .def(
            "__get__",
            [](py::object self, py::object instance, py::object) -> py::object {
                if (instance.is_none()) return self;
                py::object value = self.attr("func")(instance);
                instance.attr("__dict__")[self.attr("name")] = value;
                return value;
            },
            py::arg("instance"), py::arg("type") = py::none())
        .build_into_module();

    pyutil::ClassBuilder(m, "classproperty", generic)
        .doc("An attribute computed from the class, readable on the class and its instances.")
        .def(
            "__init__", [](py::object self, py::object method) { self.attr("fget") = method; },
            py::arg("method") = py::none())
        .def(
            "__get__",
            [](py::object self, py::object, py::object cls) { return self.attr("fget")(cls); },
            py::arg("instance"), py::arg("cls") = py::none())
        .def(
            "getter",
            [](py::object self, py::object method) {
                self.attr("fget") = method;
                return self;
            },
            py::arg("method"))
        .build_into_module();
}

}  // namespace

py::module_ descriptors_module() {
    support_package();
    return pyutil::submodule("support.descriptors", &body);
}

}  // namespace tolcore::support
