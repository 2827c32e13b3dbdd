#include "tolcore/api/os_detect.hpp"

#include "tolcore/api/enums.hpp"
#include "tolcore/api/package.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::api {

void declare_os_detect_module() {
    pyutil::declare_lazy_submodule("api.service.os_detect", [](py::module_& m) {
        m.def(
            "get_os_type", [] { return service_enums_module().attr("OsType").attr("Linux"); },
            "The kind of the operating system the engine runs on: OsType.Linux.");
    });
}

py::module_ os_detect_module() {
    api_service_package();
    return pyutil::lazy_submodule("api.service.os_detect");
}

}  // namespace tolcore::api
