// `TokenSession`: the transport base for calls made on behalf of an account. Before each
// authenticated request it brings its tokens up to date: it logs in when it holds no usable
// refresh token, reuses the access token while it is valid, and otherwise refreshes it.
//
// Expiry is judged on a monotonic clock (the class attribute `clock`, `time.monotonic`), so a
// wall clock set back or forward changes nothing. The whole of one update runs under the
// session's lock: simultaneous callers share one token request, and the four token fields are
// written together, after both answers were read, so no caller sees half a state. A login
// answer without "refresh" changes nothing; a session whose refresh token is empty logs in.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::api {

namespace py = pybind11;

// Adds TokenSession to the `api.core` module being made.
void add_token_session(py::module_& m);

}  // namespace tolcore::api
