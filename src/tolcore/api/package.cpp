#include "tolcore/api/package.hpp"

#include "tolcore/api/enums.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::api {

py::module_ api_package() {
    return pyutil::submodule(
        "api", [](py::module_&) { api_service_package(); }, pyutil::ModuleForm::package);
}

py::module_ api_service_package() {
    api_package();
    return pyutil::submodule(
        "api.service", [](py::module_&) { service_enums_module(); }, pyutil::ModuleForm::package);
}

}  // namespace tolcore::api
