#include "tolcore/api/package.hpp"

#include "tolcore/api/enums.hpp"
#include "tolcore/api/http_transport.hpp"
#include "tolcore/api/model.hpp"
#include "tolcore/api/os_detect.hpp"
#include "tolcore/api/records.hpp"
#include "tolcore/api/service_objects.hpp"
#include "tolcore/api/tls.hpp"
#include "tolcore/api/user_store.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::api {

namespace {

void api_body(py::module_&) {
    declare_core_module();
    declare_http_transport_module();
    declare_tls_module();
    declare_service_objects_module();
    declare_user_store_module();
    api_service_package();
}

// The service package holds its three modules, each made on its first read (or import).
void service_body(py::module_& m) {
    declare_service_enums_module();
    declare_records_module();
    declare_os_detect_module();
    pyutil::lazy_attributes(
        m, {{"enums", [](py::module_&) -> py::object { return service_enums_module(); }},
            {"records", [](py::module_&) -> py::object { return records_module(); }},
            {"os_detect", [](py::module_&) -> py::object { return os_detect_module(); }}});
}

}  // namespace

py::module_ api_package() {
    return pyutil::submodule("api", &api_body, pyutil::ModuleForm::package);
}

py::module_ api_service_package() {
    api_package();
    return pyutil::submodule("api.service", &service_body, pyutil::ModuleForm::package);
}

}  // namespace tolcore::api
