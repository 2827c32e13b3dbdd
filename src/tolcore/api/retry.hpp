// `retry(tries, delay, backoff)`: a wrapper maker that repeats a failing request after growing
// pauses (`delay`, then `delay * backoff`, ...), at most `tries` attempts in all.
//
// Only what a later attempt can mend is tried again: a failure to connect (a refused or timed
// out connection, a name that does not resolve; a certificate the service is refused for is
// final) and an answer with status 5xx or 429. A client error, an answer that is not JSON and
// an answer that never comes (the read timed out) leave at once. A retried call made inside
// another one on the same thread (the token request at the start of a request) is tried once:
// the outer call's attempts bound the whole. The pauses are `time.sleep`, looked up at each.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::api {

namespace py = pybind11;

// Adds `retry` (and its wrapper classes) to the `api.core` module being made.
void add_retry(py::module_& m);

// retry(tries, delay, backoff)(func) from C++.
py::object retrying(py::object func, int tries, double delay, double backoff);

}  // namespace tolcore::api
