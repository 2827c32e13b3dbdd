#include "tolcore/api/enums.hpp"

#include "tolcore/api/package.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::api {

namespace {

// The logging library's own level numbers (fixed by it), and 25, the engine's own level. Written
// out, so that the enumeration does not load the logging library at start.
constexpr std::pair<const char*, int> kLogLevels[] = {
    {"DEBUG", 10}, {"INFO", 20}, {"MSG", 25}, {"WARNING", 30}, {"ERROR", 40}, {"CRITICAL", 50},
};

void body(py::module_& m) {
    auto builtins = pyutil::import_module("builtins");
    py::list os_types;
    for (const char* name : {"Windows", "Linux", "MacOs", "BSD", "Unknown"})
        os_types.append(py::make_tuple(name, name));
    m.attr("OsType") = pyutil::make_enum(m, "OsType", os_types, {}, builtins.attr("str"));

    py::list levels;
    for (auto [name, value] : kLogLevels) levels.append(py::make_tuple(name, value));
    m.attr("LogLevel") = pyutil::make_enum(m, "LogLevel", levels, {}, builtins.attr("int"));
}

}  // namespace

void declare_service_enums_module() {
    pyutil::declare_lazy_submodule("api.service.enums", &body);
}

py::module_ service_enums_module() {
    api_service_package();
    return pyutil::lazy_submodule("api.service.enums");
}

py::object log_level(const char* name) {
    return service_enums_module().attr("LogLevel").attr(name);
}

}  // namespace tolcore::api
