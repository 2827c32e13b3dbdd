#include "tolcore/cli/pydev_proxy.hpp"

#include "tolcore/cli/commands.hpp"

namespace tolcore::cli {

py::object add_pydev_proxy_command(py::module_& m) {
    return leading_flags_command(m, "PydevProxyCommand", "pydev_proxy", "Pydev proxy", {"-u"})
        .doc("Starts a program under the IDE's debugger back end.")
        .attr("hidden", py::bool_(true))
        .def("execute",
             [](py::object) {
                 fail(py::str("The debugger proxy (pydev_proxy) is not available yet"));
                 return false;
             })
        .build_record_into_module();
}

}  // namespace tolcore::cli
