// The HTTP transport (`api.http_transport`): `HttpResponse`, the answer of one request, read
// whole and decoded as JSON; `HttpTransport`, the `TokenSession` over HTTP, whose requests
// carry the bearer token and are retried (`retry(3, 1, 1.5)`); `AnonymousHttpTransport`, one
// attempt and no token, for the call made before an account exists.
//
// Bodies are JSON text in ASCII (", " and ": " between items, every other character escaped);
// the authenticated transport writes a value without a JSON form as its text (a date-time as
// "2024-05-01 10:20:30.123456+00:00", a UUID in its canonical form), the anonymous one refuses
// it with the encoder's TypeError before anything is sent. Every request has a time limit for
// connecting and for each read (the class attribute `timeout`, in seconds); the token goes in
// a header that a redirect does not copy, and a 401 answer drops the tokens and signs in once
// more before the request is sent again.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::api {

namespace py = pybind11;

// Declares the lazy module tolvane.tolcore.api.http_transport.
void declare_http_transport_module();

// tolvane.tolcore.api.http_transport, made now if it is not made yet.
py::module_ http_transport_module();

}  // namespace tolcore::api
