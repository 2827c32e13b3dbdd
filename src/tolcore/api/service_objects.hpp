// The engine's side of the web service (`api.service_objects`): `ServiceObject`, the base of
// the service objects, whose whole state is one record dictionary `data`;
// `service_call_guard`, the scope of every request to the service; the product version, the
// shared anonymous facade `anonymous_api`, and the token lifetimes a test run may shorten. The
// service objects themselves, `ServiceAccount`, `MachineDescription` and `ServiceRun`, are
// added by their own units (service_parts.hpp).
//
// A failure of the service never ends or blocks the program: a request that fails (no
// connection, a refused certificate, an error status, no answer in time, an answer that is not
// JSON) is logged once, its report is dropped, and the service counts as unavailable for the
// rest of the run, so nothing more is sent.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

namespace tolcore::api {

namespace py = pybind11;

// Declares the lazy module tolvane.tolcore.api.service_objects.
void declare_service_objects_module();

// tolvane.tolcore.api.service_objects, made now if it is not made yet.
py::module_ service_objects_module();

// A request failed the way a service fails (see the top).
bool is_service_failure(py::handle exception);

// Marks the service unavailable and logs the failure, the first time only.
void on_service_failure(py::handle exception);

// A failure of the service has been seen in this run (the module may not be made yet).
bool service_failed();

// service_call_guard from C++: the request's answer, or nothing when the service failed.
template <class F>
std::optional<py::object> guarded_request(F&& request) {
    try {
        return request();
    } catch (py::error_already_set& e) {
        if (!is_service_failure(e.value())) throw;
        on_service_failure(e.value());
    }
    return std::nullopt;
}

}  // namespace tolcore::api
