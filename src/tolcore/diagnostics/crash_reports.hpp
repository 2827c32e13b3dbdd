// The crash-report wrapper: the engine's only door to the crash-report service.
//
// Reports go through a client of their own, never the program's own crash-report set-up: a
// fresh client per report, with no local variables, no default integrations and no host name,
// whose events are reduced to anonymised names and paths (no exception messages, no source
// lines) and which is flushed and closed before the report returns. An address that names no
// service (the built-in one, under the reserved `.invalid` domain) makes no client: nothing is
// sent and nothing looks its host up. A report tells whether it was sent, which is what the
// notices say.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::diagnostics {

namespace py = pybind11;

// tolvane.tolcore.diagnostics.crash_reports
py::module_ crash_reports_module();

// crash_reports.report_exception(exc), looked up at the call: whether a report was sent (a
// replaced function that answers nothing true sent none; so does a test run).
bool report_exception(py::handle exc);

// Sends one message through the engine's own client even in a test run (the harness's test
// message); whether it was sent.
bool send_message_in_any_run(py::handle message);

}  // namespace tolcore::diagnostics
