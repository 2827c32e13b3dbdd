#include "tolcore/watcher/watcher_services.hpp"

#include "tolcore/core/errors.hpp"
#include "tolcore/core/guards.hpp"
#include "tolcore/pyutil/errors.hpp"

#include <functional>

namespace tolcore::watcher::services {

namespace {

// Applies a guard policy to `error`, which the policy sees as the exception being handled.
void with_policy(const py::error_already_set& error,
                 const std::function<core::Outcome(py::handle)>& policy) {
    try {
        throw py::error_already_set(error);
    } catch (...) {
        core::apply_guard(policy);
    }
}

}  // namespace

py::object reload_superseded_class() {
    return core::reload_superseded_class();
}

void report_internal(const py::error_already_set& error) {
    with_policy(error, [](py::handle exception) {
        core::report_internal(exception);
        return core::Outcome::drop;
    });
}

bool is_internal_error(const py::error_already_set& error) {
    return error.matches(core::internal_error_class());
}

void raise_internal(const py::error_already_set& error) {
    with_policy(error,
                [](py::handle exception) { return core::on_internal_failure(exception, {}); });
    pyutil::assertion_failed("the internal-error guard let the failure pass");
}

}  // namespace tolcore::watcher::services
