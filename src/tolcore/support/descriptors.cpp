#include "tolcore/support/descriptors.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/support/package.hpp"

namespace tolcore::support {

namespace {

py::tuple generic_bases(py::module_& m) {
    return py::make_tuple(pyutil::import_module("typing").attr("Generic")[m.attr("T")]);
}

py::object make_cached_property(py::module_& m) {
    return pyutil::ClassBuilder(m, "cached_property", generic_bases(m))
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
        .build();
}

py::object make_classproperty(py::module_& m) {
    return pyutil::ClassBuilder(m, "classproperty", generic_bases(m))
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
        .build();
}

// Made on first use: nothing at the start decorates with them.
void body(py::module_& m) {
    pyutil::lazy_attributes(
        m,
        {{"T", [](py::module_&) { return pyutil::import_module("typing").attr("TypeVar")("T"); }},
         {"cached_property", &make_cached_property},
         {"classproperty", &make_classproperty}});
}

}  // namespace

py::module_ descriptors_module() {
    support_package();
    return pyutil::submodule("support.descriptors", &body);
}

}  // namespace tolcore::support
