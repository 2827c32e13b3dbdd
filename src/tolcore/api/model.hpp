// The web-service client's model (`api.core`): request and response bodies, the answer record
// `ApiResponse`, the transport interface `ApiTransport`, the API objects `ApiBase` and
// `AuthenticatedApi` with their one transport, and the endpoints `ApiEndpoint`, `PostEndpoint`
// and `PatchEndpoint`, each bound to one URL. The module also holds `TokenSession`
// (token_session.hpp) and `retry` (retry.hpp). Nothing here talks to the network.
//
// Bodies are typed dictionaries: a body is a plain dict with its keys in the order given. API
// objects and endpoints are dataclasses; an API object makes its transport right after its
// construction, an endpoint its URL (RFC 3986 resolution of the prefix and "/" against the base
// URL, then of the endpoint's name and "/"), once.
//
// The module is made on first import: it is needed only once a run is registered.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

namespace tolcore::api {

namespace py = pybind11;

// Declares the lazy module tolvane.tolcore.api.core (the api package does).
void declare_core_module();

// tolvane.tolcore.api.core, made now if it is not made yet.
py::module_ core_module();

// A typed dictionary `name` of `module` over `bases` (typing.TypedDict when empty), whose own
// keys are `keys` (name, type), in order. `qualname` names a nested one ("ServiceRun.Data").
using Keys = std::vector<std::pair<const char*, py::object>>;
py::object typed_dict(py::handle module, const char* name, py::tuple bases, const Keys& keys,
                      const std::string& qualname = {});

// dataclasses.field(init=False, repr=..., compare=...): a field that the construction leaves
// out and a later step sets.
py::object derived_field(bool repr = true, bool compare = true);

}  // namespace tolcore::api
