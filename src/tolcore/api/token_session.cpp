#include "tolcore/api/token_session.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/threads.hpp"

namespace tolcore::api {

namespace {

constexpr const char* kTokenFields[] = {"access_token", "refresh_token", "refresh_token_expiry",
                                        "access_token_expiry"};

// A lifetime in seconds: the class constants are time spans; a number is taken as seconds.
py::object seconds_of(py::handle lifetime) {
    if (py::hasattr(lifetime, "total_seconds")) return lifetime.attr("total_seconds")();
    return pyutil::import_module("builtins").attr("float")(lifetime);
}

py::object token_url(py::handle self, const char* path_attr) {
    py::object api = self.attr("api");
    return pyutil::import_module("urllib.parse")
        .attr("urljoin")(api.attr("base_url"), api.attr(path_attr));
}

bool is_nonempty_text(py::handle value) {
    return PyUnicode_Check(value.ptr()) && PyUnicode_GET_LENGTH(value.ptr()) > 0;
}

void write_state(py::handle self, py::object access, py::object refresh, py::object refresh_expiry,
                 py::object access_expiry) {
    self.attr("access_token") = access;
    self.attr("refresh_token") = refresh;
    self.attr("refresh_token_expiry") = refresh_expiry;
    self.attr("access_token_expiry") = access_expiry;
}

void log_in(py::handle self, py::object now) {
    py::object api = self.attr("api");
    py::dict body;
    body["username"] = api.attr("username");
    body["password"] = api.attr("password");
    py::object answer = self.attr("login")(body);
    answer.attr("check")();
    py::object data = answer.attr("data");
    // Both tokens are read before anything is written.
    py::object access = data[py::str("access")];
    py::object refresh = data[py::str("refresh")];
    write_state(self, access, refresh, now + seconds_of(self.attr("REFRESH_TOKEN_LIFETIME")),
                now + seconds_of(self.attr("ACCESS_TOKEN_LIFETIME")));
}

void refresh(py::handle self, py::object now) {
    py::dict body;
    body["refresh"] = self.attr("refresh_token");
    py::object answer =
        self.attr("post_unauthenticated")(token_url(self, "refresh_path"), py::arg("data") = body);
    py::object access = answer.attr("data")[py::str("access")];
    self.attr("access_token") = access;
    self.attr("access_token_expiry") = now + seconds_of(self.attr("ACCESS_TOKEN_LIFETIME"));
}

void get_access_token(py::object self) {
    pyutil::LockHold hold(self.attr("_token_lock"));
    py::object now = self.attr("clock")();
    py::object refresh_expiry = self.attr("refresh_token_expiry");
    if (self.attr("access_token").is_none() || refresh_expiry.is_none() || now >= refresh_expiry ||
        !is_nonempty_text(self.attr("refresh_token"))) {
        log_in(self, now);
        return;
    }
    if (now < self.attr("access_token_expiry")) return;
    refresh(self, now);
}

}  // namespace

void add_token_session(py::module_& m) {
    py::object timedelta = pyutil::import_module("datetime").attr("timedelta");
    pyutil::ClassBuilder(m, "TokenSession", py::make_tuple(m.attr("ApiTransport")))
        .doc("A transport that signs in with its API's account and keeps the tokens current.")
        .attr("ACCESS_TOKEN_LIFETIME", timedelta(py::arg("seconds") = 270))
        .attr("REFRESH_TOKEN_LIFETIME", timedelta(py::arg("hours") = 23))
        .attr("clock", pyutil::import_module("time").attr("monotonic"))
        .def(
            "__init__",
            [](py::object self, py::object api) {
                self.attr("api") = api;
                self.attr("ssl_context") = py::none();
                for (const char* field : kTokenFields) self.attr(field) = py::none();
                self.attr("_token_lock") = pyutil::import_module("threading").attr("Lock")();
            },
            py::arg("api"))
        .def(
            "post_unauthenticated",
            [](py::object, py::object, py::object) { pyutil::not_implemented(); }, py::arg("url"),
            py::arg("data"))
        .def(
            "login",
            [](py::object self, py::object data) {
                return self.attr("post_unauthenticated")(token_url(self, "token_path"),
                                                         py::arg("data") = data);
            },
            py::arg("data"))
        .def("get_access_token", &get_access_token)
        .def("forget_tokens",
             [](py::object self) {
                 pyutil::LockHold hold(self.attr("_token_lock"));
                 write_state(self, py::none(), py::none(), py::none(), py::none());
             })
        .build_into_module();
}

}  // namespace tolcore::api
