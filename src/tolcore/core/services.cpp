#include "tolcore/core/services.hpp"

#include "tolcore/diagnostics/crash_reports.hpp"
#include "tolcore/diagnostics/test_context.hpp"
#include "tolcore/pyutil/errors.hpp"

namespace tolcore::core {

void send_crash_report(py::handle exception) {
    try {
        diagnostics::report_exception(exception);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

bool debug_tracebacks() {
    return pyutil::truth(diagnostics::test_context().attr("debug"));
}

}  // namespace tolcore::core
