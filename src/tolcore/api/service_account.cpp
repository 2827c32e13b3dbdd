// ServiceAccount: the anonymous account of the machine's user, with the authenticated facade
// through which all its requests go. `create` asks the service for a new account with a
// password the engine draws itself; `new_run` registers one run of the engine. A failed
// request gives nothing (no account, no run); so does a registration that the service did not
// answer with 201 and a run id, which is logged: the run goes unreported.
#include "tolcore/api/api_services.hpp"
#include "tolcore/api/cipher.hpp"
#include "tolcore/api/model.hpp"
#include "tolcore/api/service_objects.hpp"
#include "tolcore/api/service_parts.hpp"
#include "tolcore/api/tls.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/utils/logger.hpp"

#include <string_view>

namespace tolcore::api {

namespace {

constexpr std::string_view kAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kPasswordLength = 32;
constexpr const char* kStoreKey = "acct";
constexpr int kCreated = 201;

py::object api_version() {
    return py::str("1.0");
}

// The shared anonymous facade, for the service address of this moment.
py::object anonymous_api(py::module_ m) {
    py::object api = m.attr("anonymous_api");
    py::object base_url = settings::constant("SERVICE_BASE_URL");
    if (!py::object(api.attr("base_url")).equal(base_url)) {
        api = m.attr("records").attr("AnonymousUserApi")(py::arg("base_url") = base_url,
                                                         py::arg("api_version") = api_version());
        m.attr("anonymous_api") = api;
    }
    return api;
}

py::object generate_password(py::object cls) {
    int bound = py::cast<int>(cls.attr("password_length"));
    std::string password;
    // One character more than the bound: the loop appends while the count is at most it.
    while (int(password.size()) <= bound)
        password += kAlphabet[cipher::random_below(unsigned(kAlphabet.size()))];
    return py::str(password);
}

py::object create(py::object, py::module_ m) {
    py::object account_class = m.attr("ServiceAccount");
    py::object password = account_class.attr("generate_password")();
    py::dict request;
    request["password"] = password;
    py::object body = request;
    if (pyutil::truth(api_services::test_hook("empty_new_user_request"))) body = py::dict();
    py::object api = anonymous_api(m);
    api.attr("transport").attr("ssl_context") = tls_context();
    auto answer = guarded_request([&] { return api.attr("new_user")(body); });
    if (!answer) return py::none();
    py::dict data;
    data["username"] = answer->attr("data")[py::str("username")];
    data["password"] = password;
    return account_class(py::arg("data") = data);
}

void post_init(py::object self, py::module_ m) {
    py::object data = self.attr("data");
    py::object api = m.attr("records").attr("UserApi")(
        py::arg("base_url") = settings::constant("SERVICE_BASE_URL"),
        py::arg("api_version") = api_version(), py::arg("username") = data["username"],
        py::arg("password") = data["password"]);
    api.attr("transport").attr("ssl_context") = tls_context();
    self.attr("api") = api;
}

// The run id the service gave, when the answer is a registration: status 201 and a UUID.
py::object run_id(py::handle answer) {
    if (py::cast<int>(answer.attr("status")) != kCreated) return py::none();
    py::object data = answer.attr("data");
    if (!PyDict_Check(data.ptr())) return py::none();
    py::object id = data.attr("get")("uuid");
    if (!PyUnicode_Check(id.ptr())) return py::none();
    try {
        pyutil::import_module("uuid").attr("UUID")(id);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return py::none();
    }
    return id;
}

py::object new_run(py::object self, py::object core, py::module_ m) {
    py::dict request = new_run_request(core);
    auto answer = guarded_request([&] { return self.attr("api").attr("new_run")(request); });
    if (!answer) return py::none();
    py::object id = run_id(*answer);
    if (id.is_none()) {
        py::dict fields;
        fields["status_code"] = answer->attr("status");
        fields["payload"] = answer->attr("data");
        utils::log_critical(py::str("Error creating new Run"), fields);
        return py::none();
    }
    // Only the run id is taken from the answer: whatever else it holds does no harm.
    py::dict data;
    data["uuid"] = id;
    for (auto item : request) data[item.first] = item.second;
    return m.attr("ServiceRun")(py::arg("data") = data, py::arg("account") = self);
}

}  // namespace

void add_service_account(py::module_& m) {
    py::module_ records = m.attr("records");
    py::object data = service_data(
        m, "ServiceAccount",
        py::make_tuple(m.attr("ServiceObject").attr("Data"), records.attr("UserCredentials")));
    py::module_ self_module = m;
    pyutil::ClassBuilder(m, "ServiceAccount", py::make_tuple(m.attr("ServiceObject")))
        .doc("The anonymous account of the machine's user and its facade of the web service.")
        .attr("Data", data)
        // The password stays out of the printed form.
        .field("data", data, pyutil::dataclass_field(py::kwargs(py::dict(py::arg("repr") = false))))
        .field("api", pyutil::import_module("typing").attr("Any"), derived_field(true, false))
        .attr("password_length", py::int_(kPasswordLength))
        .attr("store_key", py::str(kStoreKey))
        .def("__post_init__", [self_module](py::object self) { post_init(self, self_module); })
        .def_classmethod("create",
                         [self_module](py::object cls) { return create(cls, self_module); })
        .def_classmethod("generate_password", &generate_password)
        .def(
            "new_run",
            [self_module](py::object self, py::object core) {
                return new_run(self, core, self_module);
            },
            py::arg("core"))
        .build_dataclass_into_module();
}

}  // namespace tolcore::api
