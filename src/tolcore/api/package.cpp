#include "tolcore/api/package.hpp"

#include "tolcore/api/enums.hpp"
#include "tolcore/api/http_transport.hpp"
#include "tolcore/api/model.hpp"
#include "tolcore/api/tls.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::api {

namespace {

void api_body(py::module_&) {
    declare_core_module();
    declare_http_transport_module();
    declare_tls_module();
    api_service_package();
}

}  // namespace

py::module_ api_package() {
    return pyutil::submodule("api", &api_body, pyutil::ModuleForm::package);
}

py::module_ api_service_package() {
    api_package();
    return pyutil::submodule(
        "api.service", [](py::module_&) { service_enums_module(); }, pyutil::ModuleForm::package);
}

}  // namespace tolcore::api
