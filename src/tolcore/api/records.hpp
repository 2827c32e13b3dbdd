// `api.service.records`: the wire vocabulary of the web service. Its records (typed dictionaries:
// `MachineInfo`, `NewUserRequest`, `UserCredentials`, `NewRunRequest`, `NewRunResponse`,
// `ReloadEventBody`, `LogRecordBody`), one endpoint class per operation with its nested
// `Request` and `Response`, and the two facades: `AnonymousUserApi`, which only creates
// accounts, and `UserApi`, which signs in and carries every other operation. Both place their
// endpoints under "user/".
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::api {

namespace py = pybind11;

// Declares the lazy module tolvane.tolcore.api.service.records.
void declare_records_module();

// tolvane.tolcore.api.service.records, made now if it is not made yet.
py::module_ records_module();

}  // namespace tolcore::api
