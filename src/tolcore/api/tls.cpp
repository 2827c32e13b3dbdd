#include "tolcore/api/tls.hpp"

#include "tolcore/api/package.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::api {

void declare_tls_module() {
    pyutil::declare_lazy_submodule("api.tls", [](py::module_& m) {
        m.attr("ssl_context") = pyutil::import_module("ssl").attr("create_default_context")();
    });
}

py::object tls_context() {
    api_package();
    return pyutil::lazy_submodule("api.tls").attr("ssl_context");
}

}  // namespace tolcore::api
