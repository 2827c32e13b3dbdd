/*
 * Adds simple versions of typing.get_args and typing.get_origin, built on the __args__ and
 * __origin__ attributes, to a typing module that lacks either one.
 */
#include "tolcore/settings/quillset/typing_fallbacks.hpp"

#include <pybind11/pybind11.h>

#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::settings::quillset {

namespace py = pybind11;

namespace {

py::object fallback_get_args(py::object t) {
    py::object generic = pyutil::import_module("typing").attr("Generic");
    if (t.is(generic)) return generic;
    if (py::hasattr(t, "__args__")) return t.attr(pyutil::name<"__args__">());
    // A plain type such as int gives an empty tuple, so callers can test membership without
    // checking for None.
    return py::tuple();
}

py::object fallback_get_origin(py::object t) {
    if (py::hasattr(t, "__origin__")) return t.attr(pyutil::name<"__origin__">());
    return py::none();
}

}  // namespace

void install_typing_fallbacks() {
    py::object typing = pyutil::import_module("typing");
    if (py::hasattr(typing, "get_args") && py::hasattr(typing, "get_origin")) return;
    // If only one function is missing, both are replaced, so the pair always comes from one
    // implementation.
    typing.attr("get_args") =
        py::cpp_function(&fallback_get_args, py::name("get_args"), py::arg("tp"));
    typing.attr("get_origin") =
        py::cpp_function(&fallback_get_origin, py::name("get_origin"), py::arg("tp"));
}

}  // namespace tolcore::settings::quillset
