// `api.tls`: the one TLS client context of the process, `ssl_context`, the ssl library's default
// context for authenticating servers (trusted authorities loaded, certificate and host name
// checked), made when the module is first imported. Every request to the web service is opened
// with it.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::api {

namespace py = pybind11;

// Declares the lazy module tolvane.tolcore.api.tls.
void declare_tls_module();

// tls.ssl_context, the module made now if it is not made yet.
py::object tls_context();

}  // namespace tolcore::api
