// The registration of a run, as the engine's start-up thread makes it: the account store, the
// stored account or a new one (stored at once), then the run, set on the engine as `run` only
// once the service registered it. Anything that fails ends the reporting quietly: the engine
// then has no run, and nothing is reported.
//
// While the service address is the built-in one, which names no service, nothing of this runs:
// no module of the client is loaded, no file is written and no request is made.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::api {

namespace py = pybind11;

// The service address names a service (constants.SERVICE_BASE_URL, read now), and the service
// has not failed in this run.
bool service_available();

// Registers the run of the engine `core`: fills its `user_store`, `account` and `run`.
void register_run(py::handle core);

}  // namespace tolcore::api
