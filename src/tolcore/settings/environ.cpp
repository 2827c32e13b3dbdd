#include "tolcore/settings/environ.hpp"

#include "tolcore/pyutil/modules.hpp"

namespace tolcore::settings {

namespace {

// Minimal form until the settings library exists: the defaults of the settings other units read.
void body(py::module_& m) {
    py::object ns = py::module_::import("types").attr("SimpleNamespace")();
    ns.attr("verbose") = false;
    ns.attr("debugger_speedups") = true;
    ns.attr("caching") = true;
    ns.attr("full_reload_on_desync") = false;
    ns.attr("print_logo") = true;
    m.attr("env") = ns;
}

}  // namespace

py::module_ environ_module() { return pyutil::submodule("environ", &body); }

py::object env() { return environ_module().attr("env"); }

}  // namespace tolcore::settings
