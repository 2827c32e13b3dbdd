/*
 * Sends JSON requests through urllib and turns the answers into HttpResponse objects. post, patch,
 * put and get all end in the transport's request: for HttpTransport that is attempt wrapped in
 * retrying, for AnonymousHttpTransport a single direct send. attempt signs in, encodes the body,
 * builds the request, adds the token and opens it; on a 401 it renews the token and sends again.
 * The token is read from the transport object, so get_access_token must run before
 * add_auth_header.
 */
#include "tolcore/api/http_transport.hpp"

#include "tolcore/api/model.hpp"
#include "tolcore/api/package.hpp"
#include "tolcore/api/retry.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::api {

namespace {

// Seconds to connect, and to wait for each read of the answer.
constexpr double kTimeout = 5.0;
constexpr int kTries = 3;
constexpr double kDelay = 1.0;
constexpr double kBackoff = 1.5;

// Makes a new dict on each read, so changing one leaves later requests alone.
py::dict json_headers(py::object) {
    py::dict headers;
    headers["content-type"] = "application/json";
    return headers;
}

// The body's bytes: JSON text with the standard separators, pure ASCII. With `as_text`, a value
// without a JSON form is written as its text.
py::object encode(py::handle data, bool as_text) {
    // dumps escapes non-ASCII characters by default, so the ASCII step cannot fail on them: é
    // becomes a six-character escape. None is encoded too, as the four bytes null.
    py::object dumps = pyutil::import_module("json").attr("dumps");
    py::object text =
        as_text ? dumps(data, py::arg("default") = pyutil::import_module("builtins").attr("str"))
                : dumps(data);
    return text.attr("encode")("ascii");
}

py::object build_request(py::handle self, py::handle url, py::handle method, py::object body) {
    return pyutil::import_module("urllib.request")
        .attr("Request")(url, py::arg("data") = body, py::arg("method") = method,
                         py::arg("headers") = self.attr("headers"));
}

py::object open_request(py::handle self, py::handle request) {
    py::object urlopen = pyutil::import_module("urllib.request").attr("urlopen");
    py::object timeout = self.attr("timeout");
    py::object context = self.attr("ssl_context");
    // With no ssl_context the argument is left out, and urlopen uses its own default.
    py::object raw = context.is_none() ? urlopen(request, py::arg("timeout") = timeout)
                                       : urlopen(request, py::arg("timeout") = timeout,
                                                 py::arg("context") = context);
    // By default urlopen raises HTTPError for a 4xx or 5xx answer, so such an answer does not get
    // this far. Building the HttpResponse reads raw to the end and closes it.
    return http_transport_module().attr("HttpResponse")(raw);
}

// The type is tested first because other errors, such as a timeout, need not carry a code; for
// those the result is false and attempt rethrows them.
bool is_unauthorized(const py::error_already_set& e) {
    return e.matches(pyutil::import_module("urllib.error").attr("HTTPError")) &&
           py::cast<int>(e.value().attr("code")) == 401;
}

// One attempt of HttpTransport.request.
py::object attempt(py::object self, py::object url, py::object method, py::object data,
                   py::object with_auth) {
    const bool auth = pyutil::truth(with_auth);
    // Signing in comes first, so a failure here ends the attempt before the body is encoded. With
    // with_auth false the token steps are skipped, which lets post_unauthenticated work while
    // there is no token.
    if (auth) self.attr("get_access_token")();
    py::object body = encode(data, /*as_text=*/true);
    py::object request = build_request(self, url, method, body);
    if (!auth) return open_request(self, request);
    self.attr("add_auth_header")(request);
    try {
        return open_request(self, request);
    } catch (py::error_already_set& e) {
        if (!is_unauthorized(e)) throw;
    }
    // The service no longer takes the token: sign in anew, once.
    self.attr("forget_tokens")();
    self.attr("get_access_token")();
    // Built anew because the first request already carries the rejected token; the encoded body is
    // reused. This second send is outside the try, so another 401 leaves attempt as an exception.
    request = build_request(self, url, method, body);
    self.attr("add_auth_header")(request);
    return open_request(self, request);
}

void add_auth_header(py::object self, py::object request) {
    py::object token = self.attr("access_token");
    // Stops a token of None or an empty one here, where it would otherwise be sent as a header
    // such as "Bearer None".
    if (!PyUnicode_Check(token.ptr()) || PyUnicode_GET_LENGTH(token.ptr()) == 0)
        pyutil::raise(PyExc_RuntimeError, "no access token to send");
    request.attr("add_unredirected_header")("Authorization", py::str("Bearer ") + py::str(token));
}

// post, patch, put and get of a transport, each ending in its `request`.
template <class Builder>
void add_operations(Builder& b) {
    // method points at a string literal, which outlives the stored lambda. request is looked up on
    // self at call time, so the version of the object's own class runs, retried or not.
    auto with_data = [](const char* method) {
        return [method](py::object self, py::object url, py::object data) {
            return self.attr("request")(url, method, py::arg("data") = data);
        };
    };
    b.def("post", with_data("POST"), py::arg("url"), py::arg("data"))
        .def("patch", with_data("PATCH"), py::arg("url"), py::arg("data"))
        .def("put", with_data("PUT"), py::arg("url"), py::arg("data"))
        .def(
            "get", [](py::object self, py::object url) { return self.attr("request")(url, "GET"); },
            py::arg("url"));
}

void body(py::module_& m) {
    py::module_ model = core_module();
    pyutil::ClassBuilder(m, "HttpResponse", py::make_tuple(model.attr("ApiResponse")))
        .doc("The answer of one HTTP request, its body read to the end and decoded as JSON.")
        .def("__post_init__",
             [](py::object self) {
                 py::object raw = self.attr("raw");
                 py::object content;
                 try {
                     content = raw.attr("read")();
                 } catch (...) {
                     raw.attr("close")();
                     throw;
                 }
                 // The answer is closed before it is decoded, so a body that is not JSON, an empty
                 // one included, raises with nothing left open.
                 raw.attr("close")();
                 self.attr("status") = py::int_(raw.attr("status"));
                 self.attr("data") = pyutil::import_module("json").attr("loads")(content);
             })
        .def("check", [](py::object) {})
        .build_dataclass_into_module();

    pyutil::ClassBuilder http(m, "HttpTransport", py::make_tuple(model.attr("TokenSession")));
    http.doc("The token session over HTTP: bearer token, JSON bodies, up to three attempts.")
        .attr("timeout", py::float_(kTimeout))
        .def_property("headers", &json_headers)
        .attr("request", retrying(pyutil::make_method(
                                      m, "request", &attempt, py::arg("url"), py::arg("method"),
                                      py::arg("data") = py::none(), py::arg("with_auth") = true),
                                  kTries, kDelay, kBackoff))
        .def("add_auth_header", &add_auth_header, py::arg("request"))
        .def(
            "post_unauthenticated",
            [](py::object self, py::object url, py::object data) {
                return self.attr("request")(url, "POST", py::arg("data") = data,
                                            py::arg("with_auth") = false);
            },
            py::arg("url"), py::arg("data"));
    add_operations(http);
    http.build_into_module();

    pyutil::ClassBuilder anonymous(m, "AnonymousHttpTransport",
                                   py::make_tuple(model.attr("ApiTransport")));
    anonymous
        .doc(
            "JSON over HTTP without a token, one attempt: the call made before an account "
            "exists.")
        .attr("timeout", py::float_(kTimeout))
        .def_property("headers", &json_headers)
        .def(
            "request",
            [](py::object self, py::object url, py::object method, py::object data, py::object) {
                // The unnamed last parameter is with_auth, accepted so that both transports can be
                // called alike and ignored because there is no token here. The body is encoded
                // before the request is built, so an encoding error comes before any network use.
                return open_request(
                    self, build_request(self, url, method, encode(data, /*as_text=*/false)));
            },
            py::arg("url"), py::arg("method"), py::arg("data") = py::none(),
            py::arg("with_auth") = true);
    add_operations(anonymous);
    anonymous.build_into_module();
}

}  // namespace

void declare_http_transport_module() {
    pyutil::declare_lazy_submodule("api.http_transport", &body);
}

py::module_ http_transport_module() {
    api_package();
    return pyutil::lazy_submodule("api.http_transport");
}

}  // namespace tolcore::api
