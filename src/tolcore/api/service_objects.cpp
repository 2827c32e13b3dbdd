#include "tolcore/api/service_objects.hpp"

#include "tolcore/api/api_services.hpp"
#include "tolcore/api/model.hpp"
#include "tolcore/api/package.hpp"
#include "tolcore/api/records.hpp"
#include "tolcore/api/service_parts.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::api {

namespace {

constexpr const char* kModule = "api.service_objects";

// A test run's lifetime for the authenticated transport's tokens, in seconds.
void shorten_lifetime(py::module_& m, const char* slot, const char* constant) {
    py::object seconds = api_services::test_hook(slot);
    if (!pyutil::truth(seconds)) return;
    py::object transport = m.attr("records").attr("UserApi").attr("transport_class");
    transport.attr(constant) =
        pyutil::import_module("datetime")
            .attr("timedelta")(py::arg("seconds") = api_services::test_hook(slot));
}

void add_service_object(py::module_& m) {
    py::object data = service_data(m, "ServiceObject", py::tuple());
    pyutil::ClassBuilder(m, "ServiceObject")
        .doc("A service object: its whole state is one record dictionary, `data`.")
        .attr("Data", data)
        .field("store_key", pyutil::import_module("typing").attr(
                                "ClassVar")[pyutil::import_module("builtins").attr("str")])
        .field("data", data)
        .build_dataclass_into_module();
}

void add_call_guard(py::module_& m) {
    pyutil::ClassBuilder(m, "service_call_guard")
        .doc(
            "Scope of one request to the web service: a failure of the service is logged once "
            "and dropped, and the service counts as unavailable for the run.")
        .def("__enter__", [](py::object) { return py::none(); })
        .def("__exit__",
             [](py::object, py::object, py::object exception, py::object) {
                 if (exception.is_none() || !is_service_failure(exception)) return false;
                 on_service_failure(exception);
                 return true;
             })
        .build_into_module();
}

void body(py::module_& m) {
    m.attr("records") = records_module();
    m.attr("product_version") = settings::constant("version");
    m.attr("_unavailable") = false;
    add_service_object(m);
    add_call_guard(m);
    add_machine_description(m);
    add_service_run(m);
    add_service_account(m);
    shorten_lifetime(m, "access_token_lifetime", "ACCESS_TOKEN_LIFETIME");
    shorten_lifetime(m, "refresh_token_lifetime", "REFRESH_TOKEN_LIFETIME");
    m.attr("anonymous_api") = m.attr("records").attr("AnonymousUserApi")(
        py::arg("base_url") = settings::constant("SERVICE_BASE_URL"),
        py::arg("api_version") = "1.0");
    py::list all;
    for (const char* name : {"MachineDescription", "MachineInfo", "ServiceRun", "ServiceAccount"})
        all.append(name);
    m.attr("MachineInfo") = m.attr("records").attr("MachineInfo");
    m.attr("__all__") = all;
}

}  // namespace

void declare_service_objects_module() {
    pyutil::declare_lazy_submodule(kModule, &body);
}

py::module_ service_objects_module() {
    api_package();
    return pyutil::lazy_submodule(kModule);
}

bool is_service_failure(py::handle exception) {
    // OSError holds URLError and HTTPError (no connection, a refused certificate, an error
    // status), TimeoutError (no answer in time) and a connection that broke.
    for (py::handle kind : {py::handle(PyExc_OSError), py::handle(PyExc_UnicodeDecodeError)})
        if (PyErr_GivenExceptionMatches(exception.ptr(), kind.ptr())) return true;
    for (auto [module, name] :
         {std::pair{"http.client", "HTTPException"}, std::pair{"json", "JSONDecodeError"}})
        if (PyErr_GivenExceptionMatches(exception.ptr(),
                                        pyutil::import_module(module).attr(name).ptr()))
            return true;
    return false;
}

void on_service_failure(py::handle exception) {
    py::module_ m = service_objects_module();
    if (pyutil::truth(m.attr("_unavailable"))) return;
    m.attr("_unavailable") = true;
    py::dict fields;
    fields["error"] = py::type::of(exception).attr("__name__");
    fields["status"] = py::getattr(exception, "code", py::none());
    utils::log_warning(py::str("The web service failed: nothing more is reported in this run"),
                       fields);
}

py::object service_data(py::module_& m, const char* owner, py::tuple bases) {
    return typed_dict(m, "Data", bases, {}, std::string(owner) + ".Data");
}

bool service_failed() {
    py::object modules = pyutil::import_module("sys").attr("modules");
    py::str name(pyutil::package_name() + "." + kModule);
    if (!modules.contains(name)) return false;
    return pyutil::truth(modules[name].attr("_unavailable"));
}

}  // namespace tolcore::api
