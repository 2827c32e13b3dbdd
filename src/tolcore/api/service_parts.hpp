// The service objects, one unit each, added to `api.service_objects` while it is made:
//
//   service_account.cpp      ServiceAccount: the anonymous account, its creation, run registration
//   machine_description.cpp  MachineDescription: the machine a run is registered from
//   service_run.cpp          ServiceRun: a registered run, its reload events and log records
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::api {

namespace py = pybind11;

// The nested `Data` of the service object `owner` (made in `m`): a typed dictionary of the
// records `bases`, with no keys of its own.
py::object service_data(py::module_& m, const char* owner, py::tuple bases);

void add_service_account(py::module_& m);
void add_machine_description(py::module_& m);
void add_service_run(py::module_& m);

// The run registration's request for the engine `core` (service_run.cpp fills it).
py::dict new_run_request(py::handle core);

}  // namespace tolcore::api
