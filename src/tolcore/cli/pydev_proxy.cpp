#include "tolcore/cli/pydev_proxy.hpp"

#include "tolcore/cli/commands.hpp"
#include "tolcore/pyutil/classes.hpp"

namespace tolcore::cli {

py::object add_pydev_proxy_command(py::module_& m) {
    py::list allowed;
    allowed.append("-u");
    return pyutil::ClassBuilder(m, "PydevProxyCommand", py::make_tuple(cli_attr("Command")))
        .doc("Starts a program under the IDE's debugger back end.")
        .attr("name", py::str("pydev_proxy"))
        .attr("help", py::str("Pydev proxy"))
        .attr("arg_count", py::none())
        .attr("allowed_flags", allowed)
        .attr("hidden", py::bool_(true))
        .def("__post_init__", [](py::object self) { split_leading_flags(self); })
        .def("execute",
             [](py::object) {
                 fail(py::str("The debugger proxy (pydev_proxy) is not available yet"));
                 return false;
             })
        .build_dataclass_into_module();
}

}  // namespace tolcore::cli
