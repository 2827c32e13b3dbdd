#include "tolcore/api/records.hpp"

#include "tolcore/api/http_transport.hpp"
#include "tolcore/api/model.hpp"
#include "tolcore/api/package.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::api {

namespace {

constexpr const char* kPrefix = "user";

struct Types {
    py::object str, boolean, integer, list, dict, optional_str, datetime, uuid, any;
};

Types wire_types() {
    py::module_ builtins = pyutil::import_module("builtins");
    py::module_ typing = pyutil::import_module("typing");
    return {builtins.attr("str"),
            builtins.attr("bool"),
            builtins.attr("int"),
            builtins.attr("list"),
            builtins.attr("dict"),
            typing.attr("Optional")[builtins.attr("str")],
            pyutil::import_module("datetime").attr("datetime"),
            pyutil::import_module("uuid").attr("UUID"),
            typing.attr("Any")};
}

void add_records(py::module_& m, const Types& t) {
    py::module_ model = core_module();
    py::tuple request = py::make_tuple(model.attr("ApiRequestBody"));
    py::tuple response = py::make_tuple(model.attr("ApiResponseBody"));
    py::object machine = typed_dict(m, "MachineInfo", request,
                                    {{"is_docker", t.boolean},
                                     {"mac_address", t.str},
                                     {"operating_system_type", t.str},
                                     {"version", t.str},
                                     {"release", t.str},
                                     {"architecture", t.str},
                                     {"username", t.str}});
    m.attr("MachineInfo") = machine;
    m.attr("NewUserRequest") = typed_dict(m, "NewUserRequest", request, {{"password", t.str}});
    m.attr("UserCredentials") =
        typed_dict(m, "UserCredentials", request, {{"username", t.str}, {"password", t.str}});
    m.attr("NewRunRequest") = typed_dict(m, "NewRunRequest", request,
                                         {{"release", t.str},
                                          {"cmd", t.str},
                                          {"debug", t.boolean},
                                          {"start", t.datetime},
                                          {"packages", t.list},
                                          {"config", t.dict},
                                          {"python_version", t.str},
                                          {"ide_name", t.optional_str},
                                          {"ide_plugin_version", t.optional_str},
                                          {"ide_version", t.optional_str},
                                          {"machine", machine}});
    m.attr("NewRunResponse") = typed_dict(m, "NewRunResponse", response, {{"uuid", t.str}});
    m.attr("ReloadEventBody") = typed_dict(m, "ReloadEventBody", request,
                                           {{"run", t.uuid},
                                            {"datetime", t.datetime},
                                            {"actions", t.list},
                                            {"objs", t.list},
                                            {"file", t.str},
                                            {"module", t.str}});
    m.attr("LogRecordBody") = typed_dict(m, "LogRecordBody", request,
                                         {{"run", t.uuid},
                                          {"datetime", t.datetime},
                                          {"file", t.str},
                                          {"line", t.integer},
                                          {"level", t.integer},
                                          {"msg", t.str},
                                          {"data", t.dict}});
}

struct Endpoint {
    const char* class_name;
    const char* base;  // PostEndpoint or PatchEndpoint
    const char* endpoint_name;
    const char* request;   // the record its body is
    const char* response;  // the record its answer is read as; null: ApiResponseBody
    Keys response_keys;
};

void add_endpoint(py::module_& m, const Endpoint& e) {
    py::module_ model = core_module();
    std::string name = e.class_name;
    py::object request =
        typed_dict(m, "Request", py::make_tuple(m.attr(e.request)), {}, name + ".Request");
    py::object response_base =
        e.response ? py::object(m.attr(e.response)) : py::object(model.attr("ApiResponseBody"));
    py::object response = typed_dict(m, "Response", py::make_tuple(response_base), e.response_keys,
                                     name + ".Response");
    pyutil::ClassBuilder(m, name, py::make_tuple(model.attr(e.base)))
        .doc(std::string("The endpoint user/") + e.endpoint_name + "/.")
        .attr("endpoint_name", py::str(e.endpoint_name))
        .attr("Request", request)
        .attr("Response", response)
        .build_into_module();
}

// The facade's own step after construction: the base's (its transport), then its endpoints.
template <std::size_t N>
py::object make_endpoints(py::module_ m, const char* const (&fields)[N],
                          const char* const (&classes)[N]) {
    py::object base_step = core_module().attr("ApiBase").attr("__post_init__");
    return pyutil::make_method(
        m, "__post_init__", [m, base_step, &fields, &classes](py::object self) {
            base_step(self);
            for (std::size_t i = 0; i < N; ++i)
                self.attr(fields[i]) = m.attr(classes[i])(py::arg("api") = self);
        });
}

constexpr const char* kUserFields[] = {"update_user", "new_run", "new_reload", "new_log"};
constexpr const char* kUserEndpoints[] = {"UpdateUserEndpoint", "NewRunEndpoint",
                                          "NewReloadEndpoint", "NewLogEndpoint"};
constexpr const char* kAnonymousFields[] = {"new_user"};
constexpr const char* kAnonymousEndpoints[] = {"NewUserEndpoint"};

template <std::size_t N>
void add_facade(py::module_& m, const char* name, const char* base, const char* transport,
                const char* doc, const char* const (&fields)[N], const char* const (&classes)[N]) {
    pyutil::ClassBuilder b(m, name, py::make_tuple(core_module().attr(base)));
    b.doc(doc)
        .attr("prefix", m.attr("name"))
        .attr("transport_class", http_transport_module().attr(transport))
        .attr("__post_init__", make_endpoints(m, fields, classes));
    for (const char* field : fields)
        b.field(field, pyutil::import_module("typing").attr("Any"), derived_field(true, false));
    b.build_dataclass_into_module();
}

void body(py::module_& m) {
    Types t = wire_types();
    m.attr("name") = kPrefix;
    add_records(m, t);
    for (const Endpoint& e : {
             Endpoint{"NewUserEndpoint",
                      "PostEndpoint",
                      "new_user",
                      "NewUserRequest",
                      nullptr,
                      {{"username", t.str}}},
             Endpoint{"UpdateUserEndpoint",
                      "PatchEndpoint",
                      "update_user",
                      "UserCredentials",
                      nullptr,
                      {}},
             Endpoint{"NewRunEndpoint",
                      "PostEndpoint",
                      "new_run",
                      "NewRunRequest",
                      "NewRunResponse",
                      {}},
             Endpoint{
                 "NewReloadEndpoint", "PostEndpoint", "new_reload", "ReloadEventBody", nullptr, {}},
             Endpoint{"NewLogEndpoint", "PostEndpoint", "new_log", "LogRecordBody", nullptr, {}},
         })
        add_endpoint(m, e);
    add_facade(m, "AnonymousUserApi", "ApiBase", "AnonymousHttpTransport",
               "The service without an account: it creates accounts.", kAnonymousFields,
               kAnonymousEndpoints);
    add_facade(m, "UserApi", "AuthenticatedApi", "HttpTransport",
               "The service on behalf of an account: runs, reloads and log records.", kUserFields,
               kUserEndpoints);
    py::list all;
    for (const char* n : {"MachineInfo", "UserCredentials", "NewRunRequest", "NewUserEndpoint",
                          "UpdateUserEndpoint", "NewRunEndpoint", "NewReloadEndpoint", "UserApi",
                          "AnonymousUserApi", "NewRunResponse"})
        all.append(n);
    m.attr("__all__") = all;
}

}  // namespace

void declare_records_module() {
    pyutil::declare_lazy_submodule("api.service.records", &body);
}

py::module_ records_module() {
    api_service_package();
    return pyutil::lazy_submodule("api.service.records");
}

}  // namespace tolcore::api
