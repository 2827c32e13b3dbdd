#include "tolcore/core/locator.hpp"

#include "tolcore/core/errors.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/settings/constants.hpp"

namespace tolcore::core {

namespace {

// The engine's slot in builtins, read without an import and without building the name: the
// engine's import function asks from inside every import. The builtins module and the product's
// name live as long as the interpreter; both are held from their first use on, deliberately
// leaked.
py::object slot() {
    static PyObject* builtins = nullptr;
    static PyObject* name = nullptr;
    if (!name) {
        builtins = py::handle(pyutil::require(PyImport_AddModule("builtins"))).inc_ref().ptr();
        name = py::object(settings::constant("ENGINE_BUILTIN_NAME")).release().ptr();
    }
    return py::getattr(builtins, name, py::none());
}

void body(py::module_& m) {
    py::object cls = pyutil::ClassBuilder(m, "EngineLocator")
                         .doc("Finds the engine that has published itself in builtins.")
                         .def_property("core", [](py::object) { return engine(); })
                         .def_property("core_ready", [](py::object) { return engine_ready(); })
                         .build_into_module();
    m.attr("engine_locator") = cls();
}

}  // namespace

py::module_ locator_module() {
    core_package();
    return pyutil::submodule("core.locator", &body);
}

py::object engine() {
    py::object core = slot();
    if (core.is_none()) pyutil::raise(PyExc_RuntimeError, "Core not ready");
    return core;
}

bool engine_ready() {
    return !slot().is_none();
}

py::object published_engine() {
    return slot();
}

}  // namespace tolcore::core
