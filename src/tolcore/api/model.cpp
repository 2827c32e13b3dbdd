/*
 * Builds the Python classes that the service's client rests on: typed bodies, the answer record,
 * the transport interface, API objects and endpoints. Creating an API object makes its transport
 * from the class's transport_class; creating an endpoint computes its URL from the API's base URL
 * and two class-level names. Calling a post or patch endpoint hands URL and body to the API's
 * transport, whose operations come from concrete classes such as HttpTransport. Bases are built
 * before the classes that derive from them.
 */
#include "tolcore/api/model.hpp"

#include "tolcore/api/package.hpp"
#include "tolcore/api/retry.hpp"
#include "tolcore/api/token_session.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::api {

namespace {

py::object urljoin(py::handle base, py::handle reference) {
    return pyutil::import_module("urllib.parse").attr("urljoin")(base, reference);
}

// A class-level name that a concrete type must give: its absence is the type's fault.
py::object required_class_name(py::handle obj, const char* name) {
    // Read from the type, so a value set on the instance does not count. The base classes default
    // these names to None; creating a plain ApiBase therefore raises TypeError with "ApiBase names
    // no transport_class".
    py::object value = py::type::of(obj).attr(name);
    if (value.is_none())
        pyutil::raise(PyExc_TypeError, std::string(py::str(py::type::of(obj).attr("__name__"))) +
                                           " names no " + name);
    return value;
}

void add_bodies(py::module_& m) {
    py::object str = pyutil::import_module("builtins").attr("str");
    py::object request = typed_dict(m, "ApiRequestBody", py::tuple(), {});
    py::object response = typed_dict(m, "ApiResponseBody", py::tuple(), {});
    m.attr("ApiRequestBody") = request;
    m.attr("ApiResponseBody") = response;
    m.attr("LoginRequest") = typed_dict(m, "LoginRequest", py::make_tuple(request),
                                        {{"username", str}, {"password", str}});
    m.attr("RefreshRequest") =
        typed_dict(m, "RefreshRequest", py::make_tuple(request), {{"refresh", str}});
    m.attr("TokenPair") =
        typed_dict(m, "TokenPair", py::make_tuple(response), {{"access", str}, {"refresh", str}});
}

void add_response(py::module_& m, py::handle any) {
    // The constructor takes raw alone. A concrete class must set data and status in __post_init__,
    // as HttpResponse does; until then reading either raises AttributeError.
    pyutil::ClassBuilder(m, "ApiResponse")
        .doc("One answer of the service: the transport's own answer, its decoded body and status.")
        .field("raw", py::reinterpret_borrow<py::object>(any))
        .field("data", py::reinterpret_borrow<py::object>(any), derived_field())
        .field("status", pyutil::import_module("builtins").attr("int"), derived_field())
        .def("check", [](py::object) { pyutil::not_implemented(); })
        .build_dataclass_into_module();
}

void add_transport(py::module_& m) {
    auto abstract = [](py::object, py::args) { pyutil::not_implemented(); };
    pyutil::ClassBuilder(m, "ApiTransport")
        .doc("What every transport offers: post, patch, put and get, each giving an answer.")
        .def(
            "__init__",
            [](py::object self, py::object api) {
                // The transport points back to the API object that made it. While ssl_context is
                // None, open_request calls urlopen without a context.
                self.attr("api") = api;
                self.attr("ssl_context") = py::none();
            },
            py::arg("api"))
        .def("post", abstract)
        .def("patch", abstract)
        .def("put", abstract)
        .def("get", abstract)
        .build_into_module();
}

void add_apis(py::module_& m, py::handle any) {
    py::object str = pyutil::import_module("builtins").attr("str");
    // A concrete subclass must replace the None of transport_class, and that of prefix if it has
    // endpoints. transport is left out of comparison: each object makes its own, so API objects
    // with the same settings would otherwise differ.
    py::object base =
        pyutil::ClassBuilder(m, "ApiBase")
            .doc("An API object: the service's base URL, its interface version, one transport.")
            .field("base_url", str)
            .field("api_version", str)
            .field("transport", py::reinterpret_borrow<py::object>(any),
                   derived_field(/*repr=*/false, /*compare=*/false))
            .attr("transport_class", py::none())
            .attr("token_path", py::str("token/"))
            .attr("refresh_path", py::str("token/refresh/"))
            .attr("prefix", py::none())
            .def("__post_init__",
                 [](py::object self) {
                     // __post_init__ runs after the constructor has set the fields, username and
                     // password of an AuthenticatedApi included, so the transport's constructor
                     // can read them from api. api.transport itself is not set yet at that point.
                     self.attr("transport") =
                         required_class_name(self, "transport_class")(py::arg("api") = self);
                 })
            .build_dataclass_into_module();
    // The password stays out of the printed form: objects get printed and logged.
    pyutil::ClassBuilder(m, "AuthenticatedApi", py::make_tuple(base))
        .doc("An API object for calls made on behalf of an account.")
        .field("username", str)
        .field("password", str,
               pyutil::dataclass_field(py::kwargs(py::dict(py::arg("repr") = false))))
        .build_dataclass_into_module();
}

void add_endpoints(py::module_& m, py::handle any) {
    // api is left out of the printed form and of comparison, so two endpoints of one class are
    // equal when their URLs are.
    py::object endpoint =
        pyutil::ClassBuilder(m, "ApiEndpoint")
            .doc("One endpoint of an API: bound to one URL, called with a body.")
            .field("api", py::reinterpret_borrow<py::object>(any),
                   pyutil::dataclass_field(
                       py::kwargs(py::dict(py::arg("repr") = false, py::arg("compare") = false))))
            .field("url", pyutil::import_module("builtins").attr("str"), derived_field())
            .attr("endpoint_name", py::none())
            .def("__post_init__",
                 [](py::object self) {
                     py::object api = self.attr("api");
                     py::object prefix = required_class_name(api, "prefix");
                     py::object name = required_class_name(self, "endpoint_name");
                     // urljoin replaces whatever follows the last slash of its base, so the added
                     // slashes keep each part. Base /api/, prefix runs and name start give
                     // /api/runs/ and then /api/runs/start/. A base of /api, without the final
                     // slash, would lose that part and give /runs/start/.
                     py::object under =
                         urljoin(api.attr("base_url"), py::str(prefix) + py::str("/"));
                     self.attr("url") = urljoin(under, py::str(name) + py::str("/"));
                 })
            .def(
                "__call__", [](py::object, py::object) { pyutil::not_implemented(); },
                py::arg("data"))
            .build_dataclass_into_module();
    // op points at a string literal, which outlives the lambda. The transport is looked up through
    // api on each call, so replacing api.transport also affects endpoints already made.
    auto sending = [](const char* op) {
        return [op](py::object self, py::object data) {
            return self.attr("api")
                .attr("transport")
                .attr(op)(self.attr("url"), py::arg("data") = data);
        };
    };
    pyutil::ClassBuilder(m, "PostEndpoint", py::make_tuple(endpoint))
        .doc("An endpoint that posts its body.")
        .def("__call__", sending("post"), py::arg("data"))
        .build_into_module();
    pyutil::ClassBuilder(m, "PatchEndpoint", py::make_tuple(endpoint))
        .doc("An endpoint that patches with its body.")
        .def("__call__", sending("patch"), py::arg("data"))
        .build_into_module();
}

void body(py::module_& m) {
    py::object any = pyutil::import_module("typing").attr("Any");
    add_bodies(m);
    add_response(m, any);
    add_transport(m);
    add_apis(m, any);
    add_endpoints(m, any);
    add_token_session(m);
    add_retry(m);
}

}  // namespace

py::object typed_dict(py::handle module, const char* name, py::tuple bases, const Keys& keys,
                      const std::string& qualname) {
    if (bases.empty()) bases = py::make_tuple(pyutil::import_module("typing").attr("TypedDict"));
    py::dict annotations;
    for (const auto& [key, type] : keys) annotations[key] = type;
    // __annotations__ has to be in place before build, because TypedDict reads its keys when the
    // class is created. The class is only returned, so the caller puts it in the module, as
    // add_bodies does.
    return pyutil::ClassBuilder(module, name, bases, qualname)
        .attr("__annotations__", annotations)
        .build();
}

// init=false takes the field out of the constructor's parameters, so required fields of a derived
// class may follow it: AuthenticatedApi takes base_url, api_version, username and password, with
// transport skipped.
py::object derived_field(bool repr, bool compare) {
    return pyutil::dataclass_field(py::kwargs(
        py::dict(py::arg("init") = false, py::arg("repr") = repr, py::arg("compare") = compare)));
}

void declare_core_module() {
    pyutil::declare_lazy_submodule("api.core", &body);
}

py::module_ core_module() {
    api_package();
    return pyutil::lazy_submodule("api.core");
}

}  // namespace tolcore::api
