#include "tolcore/api/enums.hpp"

#include "tolcore/api/package.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::api {

namespace {

void body(py::module_& m) {
    auto builtins = py::module_::import("builtins");
    py::list os_types;
    for (const char* name : {"Windows", "Linux", "MacOs", "BSD", "Unknown"})
        os_types.append(py::make_tuple(name, name));
    m.attr("OsType") = pyutil::make_enum(m, "OsType", os_types, {}, builtins.attr("str"));

    // The standard levels come from the logging library; 25 is the engine's own.
    auto logging = py::module_::import("logging");
    py::list levels;
    levels.append(py::make_tuple("DEBUG", logging.attr("DEBUG")));
    levels.append(py::make_tuple("INFO", logging.attr("INFO")));
    levels.append(py::make_tuple("MSG", 25));
    levels.append(py::make_tuple("WARNING", logging.attr("WARNING")));
    levels.append(py::make_tuple("ERROR", logging.attr("ERROR")));
    levels.append(py::make_tuple("CRITICAL", logging.attr("CRITICAL")));
    m.attr("LogLevel") = pyutil::make_enum(m, "LogLevel", levels, {}, builtins.attr("int"));
}

}  // namespace

py::module_ enums_module() {
    service_package();
    return pyutil::submodule("api.service.enums", &body);
}

py::object log_level(const char* name) {
    return enums_module().attr("LogLevel").attr(name);
}

}  // namespace tolcore::api
